#include "root/journal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "event_ring.h"

namespace ravix::root {
namespace {

using namespace std::chrono_literals;

// After a record the reader naps instead of arming the bell, so a burst costs the PD one wake-up.
constexpr auto kNap = 1ms;
// How long a question waits for a half-written event, whose thread may have stopped for good.
constexpr auto kGapPatience = 5s;
constexpr size_t kHistoryBytesPerKind = 8 << 20;

// The reverse of JournalWriter.
class Decoder {
 public:
  explicit Decoder(std::span<const uint64_t> payload) : rest_(payload) {}

  template <size_t kKind = 0>
  std::optional<Event> decode(uint16_t kind) {
    if constexpr (kKind == std::variant_size_v<Event>) {
      return std::nullopt;
    } else {
      if (kind != kKind) return decode<kKind + 1>(kind);
      std::variant_alternative_t<kKind, Event> event{};
      const auto read_all = [this](auto&... fields) { return (this->read(fields) && ...); };
      if (!std::apply(read_all, event.fields())) return std::nullopt;
      return event;
    }
  }

 private:
  bool read(auto& field) { return take(&field, sizeof field); }

  bool read(std::string& text) {
    uint64_t length = 0;
    if (!read(length) || length > rest_.size_bytes()) return false;
    text.resize(length);
    return length == 0 || take(text.data(), length);
  }

  bool take(void* to, size_t bytes) {
    if (bytes > rest_.size_bytes()) return false;
    memcpy(to, rest_.data(), bytes);
    rest_ = rest_.subspan(EventRing::words_for(bytes));
    return true;
  }

  std::span<const uint64_t> rest_;
};

// The latest events of one kind.
class History {
 public:
  void add(Event event, size_t payload_bytes) {
    entries_.push_back({std::move(event), sizeof(Entry) + payload_bytes});
    bytes_ += entries_.back().bytes;
    for (; bytes_ > kHistoryBytesPerKind; entries_.pop_front()) bytes_ -= entries_.front().bytes;
  }

  [[nodiscard]] std::vector<Event> events() const {
    std::vector<Event> result;
    result.reserve(entries_.size());
    for (const Entry& entry : entries_) result.push_back(entry.event);
    return result;
  }

 private:
  struct Entry {
    Event event;
    size_t bytes;
  };

  std::deque<Entry> entries_;
  size_t bytes_ = 0;
};

}  // namespace

class Journal::Reader {
 public:
  explicit Reader(Listener listener) : listener_(std::move(listener)) {}

  ~Reader() {
    stopping_ = true;
    ring_.ring_bell();
    thread_.join();
  }

  [[nodiscard]] int fd() const { return file_.get(); }
  [[nodiscard]] uint64_t dropped() const { return ring_.dropped(); }

  void finish() {
    const std::lock_guard lock(mutex_);
    gaps_ = EventRing::Gaps::Skip;
    catch_up();
  }

  std::vector<Event> history(uint32_t kind) {
    const std::lock_guard lock(mutex_);
    catch_up();
    return histories_.at(kind).events();
  }

  std::vector<Vote> votes() {
    const std::lock_guard lock(mutex_);
    catch_up();
    return votes_;
  }

 private:
  void run() {
    while (!stopping_) {
      if (drain()) {
        std::this_thread::sleep_for(kNap);
        continue;
      }
      ring_.arm_bell();
      if (!drain() && !stopping_) ring_.wait_for_bell();
    }
  }

  // Whether there was anything to read.
  bool drain() {
    const std::lock_guard lock(mutex_);
    const uint64_t start = ring_.read_position();
    read_up_to(ring_.write_position());
    return ring_.read_position() != start;
  }

  void catch_up() {
    const uint64_t end = ring_.write_position();
    const auto deadline = std::chrono::steady_clock::now() + kGapPatience;
    while (!read_up_to(end) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kNap);
    }
  }

  // False when it stopped at a gap.
  bool read_up_to(uint64_t end) {
    while (ring_.read_position() < end) {
      const std::optional<EventRing::Record> record = ring_.take(gaps_);
      if (!record) break;
      std::optional<Event> event = Decoder(record->payload).decode(record->kind);
      if (!event) continue;
      update_votes(*event);
      if (listener_) listener_(*event);
      histories_[record->kind].add(std::move(*event), std::span(record->payload).size_bytes());
    }
    return ring_.read_position() >= end;
  }

  void update_votes(const Event& event) {
    const auto of = [](uint32_t context) {
      return [context](const Vote& vote) { return vote.context == context; };
    };
    if (const auto* gone = std::get_if<VoteDestroyed>(&event)) {
      std::erase_if(votes_, of(gone->context));
    } else if (const auto* vote = std::get_if<Vote>(&event)) {
      const auto earlier = std::find_if(votes_.begin(), votes_.end(), of(vote->context));
      (earlier == votes_.end() ? votes_.emplace_back() : *earlier) = *vote;
    }
  }

  const Listener listener_;
  const chip::UniqueFd file_ = EventRing::create_file();

  std::mutex mutex_;  // guards the ring's reading side, and what has been read
  EventRing ring_{file_.get()};
  EventRing::Gaps gaps_ = EventRing::Gaps::Stop;
  std::array<History, std::variant_size_v<Event>> histories_;
  std::vector<Vote> votes_;

  std::atomic<bool> stopping_ = false;
  std::thread thread_{[this] { run(); }};  // last, since it uses all the rest
};

Journal::Journal(Listener listener) : reader_(std::make_unique<Reader>(std::move(listener))) {}
Journal::~Journal() = default;

int Journal::fd() const { return reader_->fd(); }
void Journal::finish() { reader_->finish(); }
std::vector<Event> Journal::history(uint32_t kind) const { return reader_->history(kind); }
std::vector<Vote> Journal::votes() const { return reader_->votes(); }
uint64_t Journal::dropped() const { return reader_->dropped(); }

std::string Journal::log() const {
  std::string text;
  for (const LogLine& line : all<LogLine>()) {
    text += line.text;
    if (!line.text.ends_with('\n')) text += '\n';
  }
  return text;
}

std::string Journal::console() const {
  std::string text;
  for (const ConsoleText& piece : all<ConsoleText>()) text += piece.text;
  return text;
}

std::string Journal::process_name() const {
  const std::vector<ProcessName> names = all<ProcessName>();
  return names.empty() ? "" : names.back().name;
}

}  // namespace ravix::root
