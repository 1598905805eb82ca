#include "connection.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "interfaces/zint_current_process.h"
#include "omn_errors.h"
#include "transport/ordering.h"
#include "wire/handles.h"

namespace ravix::apps {
namespace {

using transport::Mailbox;
using transport::PdState;
using transport::Stage;

// A context id is the mailbox's number, a count of its calls, and flag bits.
constexpr int kContextMailboxShift = 48;
constexpr uint64_t kContextStep = kContextNoPoll << 1;

// Brackets a call's use of the descriptors among its arguments.
class DescriptorUse {
 public:
  DescriptorUse(SharedMemory& memory, std::span<const Arg> handles) : memory_(memory) {
    for (const Arg& arg : handles) fds_[count_++] = static_cast<int>(arg.handle);
    if (count_ != 0) memory_.begin_descriptor_use({fds_.data(), count_});
  }
  ~DescriptorUse() {
    if (count_ + dropped_count_ == 0) return;
    memory_.end_descriptor_use({fds_.data(), count_}, since_, {dropped_.data(), dropped_count_});
  }

  void note_dropped(const ArgumentTrailer& trailer) {
    for (; dropped_count_ < kFreeFdSlots && trailer.free_fds[dropped_count_]; ++dropped_count_) {
      dropped_[dropped_count_] = static_cast<int>(trailer.free_fds[dropped_count_]);
    }
  }

 private:
  SharedMemory& memory_;
  const SharedMemory::Moment since_ = memory_.now();
  std::array<int, REMOTE_SCALARS_HANDLES(UINT32_MAX)> fds_;
  std::array<int, kFreeFdSlots> dropped_;
  size_t count_ = 0;
  size_t dropped_count_ = 0;
};

}  // namespace

// The mailboxes of one thread, which go back when it ends. It is no thread_local object, because a
// static Pd still makes calls after the main thread's have been destroyed.
class Connection::ThreadCallers {
 public:
  static Caller* find(Connection& connection) {
    if (!current_) create();
    std::vector<Entry>& entries = current_->entries_;
    for (const Entry& entry : entries) {
      if (entry.key == &connection && !entry.connection.expired()) return entry.caller;
    }
    std::erase_if(entries, [](const Entry& entry) { return entry.connection.expired(); });
    Caller* const caller = connection.enrol();
    if (caller) entries.push_back({&connection, connection.weak_from_this(), caller});
    return caller;
  }

 private:
  struct Entry {
    const Connection* key;
    std::weak_ptr<Connection> connection;
    Caller* caller;
  };

  static void create() {
    static const pthread_key_t key = [] {
      pthread_key_t created;
      pthread_key_create(&created, on_thread_exit);
      return created;
    }();
    current_ = new ThreadCallers;
    pthread_setspecific(key, current_);
  }

  static void on_thread_exit(void*) {
    const std::unique_ptr<ThreadCallers> callers(std::exchange(current_, nullptr));
    for (const Entry& entry : callers->entries_) {
      if (const auto connection = entry.connection.lock()) connection->retire(*entry.caller);
    }
  }

  static inline thread_local ThreadCallers* current_ = nullptr;
  std::vector<Entry> entries_;
};

Connection::Connection()
    : memory_(std::make_shared<SharedMemory>()), channel_(memory_->channel()), pid_(getpid()) {}

int Connection::invoke(uint32_t handle, uint32_t sc, std::span<Arg> args,
                       const CallOptions& options) {
  if (options.report) *options.report = {};
  if (args.size() != REMOTE_SCALARS_LENGTH(sc)) return OMN_ERR_BADPARM;
  if (gone_) return OMN_ERR_NOPROCESS;
  Caller* const caller = ThreadCallers::find(*this);
  if (!caller) return OMN_ERR_LIMIT;

  const int result = call(*caller, handle, sc, args, options);
  caller->message.trim();
  return result;
}

bool Connection::wait_until_serving() {
  const auto started = [&] { return channel_.state.load() != PdState::Starting; };
  channel_.state_changed.wait([&] { return started() || gone_; });
  return started();
}

void Connection::disconnect() {
  const std::scoped_lock lock(mutex_);
  gone_ = true;
  channel_.state_changed.ring();
  for (Caller& caller : callers_) caller.mailbox.reply.ring();
  for (auto& signal : channel_.signals_to_application) signal.bell.ring();
}

void Connection::keep_forever(std::shared_ptr<Allocation> allocation) {
  const std::scoped_lock lock(mutex_);
  kept_.push_back(std::move(allocation));
}

Connection::Caller* Connection::enrol() {
  const std::scoped_lock lock(mutex_);
  if (idle_callers_.empty()) {
    const uint64_t number = callers_.size();
    if (number == transport::kMailboxCount) return nullptr;
    callers_.push_back(
        {channel_.mailboxes[number], Message(*memory_), number << kContextMailboxShift});
    idle_callers_.push_back(&callers_.back());
    channel_.mailboxes_used = callers_.size();
  }
  Caller* const caller = idle_callers_.back();
  idle_callers_.pop_back();
  caller->tid = gettid() & kThreadIdMask;
  return caller;
}

void Connection::retire(Caller& caller) {
  if (!gone_ && caller.mailbox.partner == caller.tid) {
    const uint32_t method = idl::in_session(zint_current_process::kThreadExit).number;
    call(caller, kCurrentProcess1Handle, REMOTE_SCALARS_MAKE(method, 0, 0), {}, {});
  }
  const std::scoped_lock lock(mutex_);
  idle_callers_.push_back(&caller);
}

int Connection::call(Caller& caller, uint32_t handle, uint32_t sc, std::span<Arg> args,
                     const CallOptions& options) {
  Mailbox& mailbox = caller.mailbox;
  caller.last_context += kContextStep;
  mailbox.header = {.is_64bit = 1,
                    .pid = pid_,
                    .tid = caller.tid,
                    .ctx = caller.last_context | (options.no_poll ? kContextNoPoll : 0),
                    .handle = handle,
                    .sc = sc,
                    .thread_group = options.thread_group};
  if (args.empty()) {
    // Left alone when it can be, its cache line stays shared.
    if (mailbox.manifest.staging.size != 0) mailbox.manifest = {};
  } else if (const int error = caller.message.build(sc, args, mailbox)) {
    return error;
  }
  if (options.edit) {
    RawMessage raw = caller.message.raw(mailbox);
    options.edit(raw);
  }

  DescriptorUse descriptors(*memory_, args.last(REMOTE_SCALARS_HANDLES(sc)));
  if (const int error = exchange(mailbox, !options.no_poll && handle > kLastFixedHandle))
    return error;

  if (options.report) options.report->completion = mailbox.completion;
  if (!args.empty() && mailbox.completion != Completion::Refused) {
    caller.message.collect(args);
    descriptors.note_dropped(caller.message.trailer());
    if (options.report) options.report->trailer = caller.message.trailer();
  }
  return mailbox.result;
}

// Success means that the mailbox holds an answer.
int Connection::exchange(Mailbox& mailbox, bool polls) {
  post(mailbox);
  // A PD that has begun to exit may have missed the call, and will not look again.
  if (channel_.state.load() != PdState::Serving &&
      (mailbox.advance(Stage::ForPartner, Stage::Idle) ||
       mailbox.advance(Stage::ForLobby, Stage::Idle))) {
    return OMN_ERR_EXITING;
  }

  const auto answered = [&] { return mailbox.stage.load() == Stage::Answered; };
  const auto spin =
      polls ? std::max(poll_time_.load(), transport::kDefaultSpin) : transport::kDefaultSpin;
  mailbox.reply.wait([&] { return answered() || gone_; }, spin);
  transport::after_receiving();
  return answered() ? OMN_SUCCESS : OMN_ERR_NOPROCESS;
}

void Connection::post(Mailbox& mailbox) {
  const uint32_t tid = mailbox.header.tid;
  const auto is_paired = [&] { return tid != 0 && mailbox.partner.load() == tid; };
  transport::before_sending();
  if (is_paired()) {
    mailbox.stage.store(Stage::ForPartner);
    mailbox.request.ring();
    if (!is_paired()) channel_.redirect_to_lobby(mailbox);
  } else {
    mailbox.stage.store(Stage::ForLobby);
    channel_.lobby.ring();
  }
}

}  // namespace ravix::apps
