#include "kavo/exception.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chip/futex.h"
#include "exception_state.h"
#include "kavo_host/boot.h"
#include "registers.h"
#include "thread_record.h"

static_assert(sizeof(kavo_exception_info_t) == 52);

namespace ravix::kavo_host {
namespace {

// The stopped thread may hold a lock of the host's that the handler turns out to need.
constexpr std::chrono::seconds kHandlerPatience{20};
constexpr int kRaiserCodeShift = 8;
constexpr size_t kLineSize = 200;

enum Stage : uint32_t { kEmpty, kFilling, kPosted };

// Both are futex words. A handler gets one exception: the first.
constinit std::atomic<kavo_thread_t> handler = 0;
constinit std::atomic<uint32_t> stage = kEmpty;
constinit kavo_exception_info_t pending{};

void wake_all(const std::atomic<uint32_t>& word) {
  chip::futex_wake(&word, INT_MAX, chip::FutexScope::Process);
}

bool post(const kavo_exception_info_t& info) {
  uint32_t expected = kEmpty;
  if (!stage.compare_exchange_strong(expected, kFilling)) return false;
  pending = info;
  stage = kPosted;
  wake_all(stage);
  return true;
}

// As a rule the handler ends the process while this waits.
bool handler_retires(kavo_thread_t id) {
  const auto deadline = std::chrono::steady_clock::now() + kHandlerPatience;
  while (handler == id) {
    if (!chip::futex_sleep(&handler, id, chip::FutexScope::Process, deadline)) return false;
  }
  return true;
}

void retire_handler(void*) {
  stage = kEmpty;
  handler = 0;
  wake_all(handler);
}

// Not through the console, which may be what has failed.
void complain(const char* problem, const char* what) {
  char line[kLineSize];
  std::snprintf(line, sizeof(line), "%s in thread \"%s\": %s\n", problem,
                current_thread().attr.name, what);
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, std::strlen(line));
}

// `frame` is that of the Kavo call, so that the exception appears to come from its caller.
[[noreturn]] void raise_from(const void* frame, uint32_t kind, int code) {
  kavo_exception_info_t info = registers_of_caller(frame);
  info.thread = current_thread_id();
  info.cause = static_cast<uint32_t>(code) << kRaiserCodeShift | kind;

  char what[kLineSize];
  std::snprintf(what, sizeof(what), "raised at 0x%x with cause %d", info.pc, code);
  hand_to_handler(info, what);
  std::abort();
}

}  // namespace

void hand_to_handler(const kavo_exception_info_t& info, const char* what) {
  const kavo_thread_t id = handler;
  if (id == 0 || id == info.thread) return complain("Unhandled exception", what);

  const bool posted = post(info);
  if (!handler_retires(id)) return complain("The handler is stuck on an exception", what);
  if (!posted) return complain("Unhandled exception", what);
  kavo_thread_stop();
}

bool handler_is_busy() { return stage != kEmpty && handler != current_thread_id(); }

}  // namespace ravix::kavo_host

using namespace ravix::kavo_host;

void kavo_exception_set_handler(kavo_thread_t thread) { handler = thread; }

int kavo_exception_wait3(kavo_exception_info_t* info, uint32_t size) {
  at_thread_exit(retire_handler, nullptr);
  for (uint32_t seen; (seen = stage) != kPosted;) {
    ravix::chip::futex_sleep(&stage, seen, ravix::chip::FutexScope::Process);
  }
  std::memcpy(info, &pending, std::min<size_t>(size, offsetof(kavo_exception_info_t, reserved)));
  return KAVO_EFAULTED;
}

void kavo_exception_raise_nonfatal(int cause) {
  raise_from(__builtin_frame_address(0), KAVO_CAUSE_EXIT, cause);
}

void kavo_exit(int status) { raise_from(__builtin_frame_address(0), KAVO_CAUSE_EXIT, status); }

void kavo_fatal_exit() { raise_from(__builtin_frame_address(0), KAVO_CAUSE_FATAL_EXIT, 0); }

// The process is all of the DSP that there is.
void kavo_exception_raise_fatal() {
  complain("Fatal exception", "the DSP stops");
  std::abort();
}
