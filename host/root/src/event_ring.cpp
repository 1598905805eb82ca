#include "event_ring.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "chip/futex.h"

namespace ravix::root {
namespace {

// A header has the record's length in words, itself included, in its low half.
constexpr uint64_t kLengthMask = 0xffff'ffff;
constexpr int kKindShift = 32;
constexpr uint64_t kComplete = uint64_t{1} << 63;

constexpr size_t kCacheLine = 64;
constexpr auto kRelaxed = std::memory_order_relaxed;

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

struct EventRing::Shared {
  alignas(kCacheLine) std::atomic<uint64_t> reserved;
  std::atomic<uint64_t> dropped;
  alignas(kCacheLine) std::atomic<uint64_t> consumed;
  std::atomic<uint32_t> bell_armed;
  alignas(kCacheLine) std::atomic<uint64_t> words[kCapacity];  // zero wherever they are free
};

chip::UniqueFd EventRing::create_file() {
  chip::UniqueFd file(memfd_create("ravix-journal", MFD_CLOEXEC));
  if (!file || ftruncate(file.get(), sizeof(Shared)) != 0) throw_errno("cannot create the journal");
  return file;
}

EventRing::EventRing(int file) {
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (memory == MAP_FAILED) throw_errno("cannot map the journal");
  shared_ = static_cast<Shared*>(memory);
}

EventRing::~EventRing() { munmap(shared_, sizeof(Shared)); }

std::atomic<uint64_t>& EventRing::word_at(uint64_t position) {
  return shared_->words[position % kCapacity];
}

std::optional<EventRing::Draft> EventRing::begin(uint16_t kind, uint64_t payload_words, Rank rank) {
  const uint64_t length = 1 + payload_words;
  const uint64_t room = rank == Rank::Vital ? kCapacity : kCapacity - kCapacity / 4;
  uint64_t start = shared_->reserved.load(kRelaxed);
  do {
    if (start + length > shared_->consumed.load(std::memory_order_acquire) + room) {
      shared_->dropped.fetch_add(1, kRelaxed);
      return std::nullopt;
    }
  } while (!shared_->reserved.compare_exchange_weak(start, start + length));

  const uint64_t header = length | uint64_t{kind} << kKindShift;
  word_at(start).store(header, kRelaxed);
  // No payload without its header, or the reader could not find the end of the gap.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return Draft(*this, start, header);
}

void EventRing::Draft::append(const void* data, size_t bytes) {
  const auto* from = static_cast<const char*>(data);
  uint64_t word;
  for (; bytes >= sizeof word; from += sizeof word, bytes -= sizeof word) {
    memcpy(&word, from, sizeof word);
    ring_.word_at(next_++).store(word, kRelaxed);
  }
  if (bytes == 0) return;
  word = 0;
  memcpy(&word, from, bytes);
  ring_.word_at(next_++).store(word, kRelaxed);
}

void EventRing::Draft::commit() {
  ring_.word_at(start_).store(header_ | kComplete);
  ring_.ring_bell();
}

uint64_t EventRing::dropped() const { return shared_->dropped.load(kRelaxed); }

uint64_t EventRing::write_position() const {
  return std::clamp(shared_->reserved.load(), read_position_, read_position_ + kCapacity);
}

std::optional<EventRing::Record> EventRing::take(Gaps gaps) {
  for (const uint64_t end = write_position(); read_position_ != end;) {
    const uint64_t header = word_at(read_position_).load();
    if (!(header & kComplete) && gaps == Gaps::Stop) break;
    const uint64_t length = std::clamp<uint64_t>(header & kLengthMask, 1, end - read_position_);
    if (!(header & kComplete)) {
      consume(length);
      continue;
    }
    Record record{static_cast<uint16_t>(header >> kKindShift), std::vector<uint64_t>(length - 1)};
    uint64_t position = read_position_;
    for (uint64_t& word : record.payload) word = word_at(++position).load(kRelaxed);
    consume(length);
    return record;
  }
  return std::nullopt;
}

void EventRing::consume(uint64_t words) {
  for (; words != 0; --words) word_at(read_position_++).store(0, kRelaxed);
  shared_->consumed.store(read_position_, std::memory_order_release);
}

void EventRing::arm_bell() { shared_->bell_armed.store(1); }

void EventRing::wait_for_bell() {
  chip::futex_sleep(&shared_->bell_armed, 1, chip::FutexScope::Shared);
}

void EventRing::ring_bell() {
  if (shared_->bell_armed.load() != 0 && shared_->bell_armed.exchange(0) != 0) {
    chip::futex_wake(&shared_->bell_armed, 1, chip::FutexScope::Shared);
  }
}

}  // namespace ravix::root
