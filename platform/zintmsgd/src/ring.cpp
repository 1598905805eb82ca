#include "ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/futex.h"
#include "base/lock.h"
#include "dsp_ptr.h"
#include "kavo/memory.h"
#include "sink.h"
#include "wire/forwarded_log.h"

namespace ravix::zintmsgd::ring {
namespace {

constexpr uint32_t kFilterBits = 32;

// Guards `area`, its contents and `pending_bytes`. It is a leaf: codes go to the panic hook, which
// logs, only after it has been released.
constinit PiMutex zintmsgd_mut;
constinit std::span<std::byte> area;  // the offset word follows it
constinit uint64_t pending_bytes = 0;

constinit std::atomic<bool> enabled = false;
constinit std::atomic<uint32_t> level_filter = 0;
constinit FutexWord wait_word = 0;  // 1 while a reader has no reason to sleep

constinit Loan buffer;  // belongs to whoever starts or stops the ring

void publish(std::byte* place, std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  memcpy(place, bytes.data(), bytes.size());
  kavo_mem_cache_clean(dsp_address(place), bytes.size(), KAVO_CACHE_CLEAN, KAVO_DCACHE);
}

void append_locked(std::span<const std::byte> line) {
  std::byte* const offset_word = area.data() + area.size();
  RingOffset offset = 0;
  memcpy(&offset, offset_word, sizeof offset);
  if (offset >= area.size()) offset = 0;  // the application can write the word

  const size_t before_end = std::min(line.size(), area.size() - offset);
  publish(area.data() + offset, line.first(before_end));
  publish(area.data(), line.subspan(before_end));
  const RingOffset next = (offset + uint64_t{line.size()}) % area.size();
  publish(offset_word, std::as_bytes(std::span(&next, 1)));
}

// `too_long` is the code for a line that the area cannot hold.
int try_write(const char* text, int too_long) {
  const std::span line = std::as_bytes(std::span(text, strlen(text) + 1));
  const LineLock lock(zintmsgd_mut);
  if (!lock || !enabled) return OMN_ERR_EXITING;
  if (line.size() >= area.size()) return too_long;
  append_locked(line);
  pending_bytes += line.size();
  if (wait_word.exchange(1) == 0) kavo_futex_wake(&wait_word, 1);
  return OMN_SUCCESS;
}

int write(const char* text, int too_long) {
  const int code = try_write(text, too_long);
  return code == OMN_SUCCESS ? code : fail(code);
}

}  // namespace

int start(const LoanRequest& request, uint32_t filter, uint64_t& application_address) {
  RAVIX_TRY(buffer.take(Loan::Form::Wide, request));
  application_address = buffer.application_address();
  memset(buffer.data(), 0, buffer.size());

  ScopedLock lock(zintmsgd_mut);
  area = {buffer.data(), buffer.size() - sizeof(RingOffset)};
  pending_bytes = 0;
  wait_word = 0;
  level_filter = filter;
  enabled = true;
  return OMN_SUCCESS;
}

void stop() {
  ScopedLock lock(zintmsgd_mut);
  abandon();
  lock.unlock();
  buffer.give_back();
}

void abandon() {
  enabled = false;
  store_and_wake(wait_word, 1);
}

bool is_on() { return enabled.load(std::memory_order_acquire); }

uint32_t filter() { return level_filter.load(std::memory_order_relaxed); }

int zintmsgd_ZAL_debug_hook_v1(uint32_t level, const char* text) {
  if (level >= kFilterBits || (filter() >> level & 1) == 0) return fail(OMN_ERR_BADSTATE);
  return write(text, OMN_ERR_TOOLONG);
}

int zintmsgd_ZAL_debug_hook_v2(const char* text) { return write(text, OMN_ERR_BADSIZE); }

uint64_t wait() {
  if (!is_on()) return 0;
  kavo_futex_wait_cancellable(&wait_word, 0);
  ScopedLock lock(zintmsgd_mut);
  if (enabled) wait_word = 0;  // else it stays set, for every other reader
  return std::exchange(pending_bytes, 0);
}

}  // namespace ravix::zintmsgd::ring
