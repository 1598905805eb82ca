#include "base/debug_ring.h"

#include <algorithm>
#include <cstdarg>

#include "ZAL_utils/logging.h"
#include "base/clock.h"
#include "base/log.h"
#include "dsp_ptr.h"
#include "kavo/memory.h"
#include "std/format.h"

namespace ravix {

constinit char gdbgbuf[kDebugRingSize] = {};
constinit std::atomic<uint32_t> gdbgbufix = 0;
constinit std::atomic<uint32_t> gdbgbuflast = 0;

namespace {

// Each record is formatted in place, in the bytes that its reservation gave it. Only one byte is
// ever shared between two writers of a round: the NUL behind a record is the next record's first
// character. Both writers reach it through atomics (see lead_byte() and terminate()); the rest
// of a record is its own writer's.
std::atomic_ref<char> lead_byte(uint32_t offset) { return std::atomic_ref(gdbgbuf[offset]); }

// "source:line:microseconds ", which begins each record.
struct Head {
  const char* source;
  int line;
  unsigned long long us;

  [[nodiscard]] int length() const {
    return RAVIX_SNPRINTF(nullptr, 0, "%s:%d:%llu ", source, line, us);
  }

  // All but the first character, which goes to `at` - 1 by itself.
  void format_tail(char* at, int size) const {
    if (*source) {
      RAVIX_SNPRINTF(at, size, "%s:%d:%llu ", source + 1, line, us);
    } else {
      RAVIX_SNPRINTF(at, size, "%d:%llu ", line, us);
    }
  }
  [[nodiscard]] char first() const { return *source ? *source : ':'; }
};

// A record is never split. A place that would cross the end is given up, and so is each one after
// it until one fits, all in the same step, so that the padding at the start of the ring covers
// nobody else's record. Gives the record's offset; `counter` becomes the reservation counter behind
// it.
uint32_t reserve(uint32_t length, uint32_t& counter) {
  // Each place given up moves the next one back by this much.
  const uint32_t step = kDebugRingSize - length;
  uint32_t index = gdbgbufix.load(std::memory_order_relaxed);
  uint32_t skipped;
  do {
    const uint32_t offset = index % kDebugRingSize;
    skipped = offset <= step ? 0 : ((offset + step - 1) / step - 1) * length;
  } while (!gdbgbufix.compare_exchange_weak(index, index + skipped + length));

  counter = index + skipped + length;
  const uint32_t start = (index + skipped) % kDebugRingSize;
  if (skipped != 0) {
    for (uint32_t offset = 0; offset < start; ++offset) {
      std::atomic_ref(gdbgbuf[offset]).store('\n', std::memory_order_relaxed);
    }
  }
  return start;
}

// The NUL behind the record at `end`. A writer that has reserved the bytes behind it since may have
// put its first character there already, and gets it back. When that writer instead gave the place
// up for the ring's start, the round's last record may be left without its NUL: the ring goes on
// at its start then anyway.
void terminate(uint32_t end, uint32_t counter) {
  if (end == kDebugRingSize) return;  // the record's own last byte is its NUL
  const char before = lead_byte(end).exchange('\0');
  if (gdbgbufix.load() == counter) return;  // whoever comes next writes over the NUL later
  char nul = '\0';
  lead_byte(end).compare_exchange_strong(nul, before);
}

}  // namespace

void gdbgbuf_write(const char* file, int line, const char* format, ...) {
  const Head head{get_filename_from_path(file), line, now_us()};
  const int head_length = head.length();
  va_list args;
  va_start(args, format);
  va_list measured;
  va_copy(measured, args);
  const int64_t message_length = std_vsnprintf(nullptr, 0, format, measured);
  va_end(measured);
  // One that could never fit is cut to the longest that can.
  const auto length = static_cast<uint32_t>(
      std::min<int64_t>(head_length + message_length + 1, kDebugRingSize - 1));

  uint32_t counter;
  const uint32_t start = reserve(length, counter);
  const uint32_t end = start + length;
  char* const record = gdbgbuf + start;
  head.format_tail(record + 1, static_cast<int>(length) - 1);
  const int message_at = std::min<int>(head_length, static_cast<int>(length) - 1);
  std_vsnprintf(record + message_at, static_cast<int>(length) - message_at, format, args);
  va_end(args);
  // The formatter's bound makes the newline of a record that ends at the ring's end its NUL.
  record[length - 1] = end == kDebugRingSize ? '\0' : '\n';
  lead_byte(start).store(head.first());
  terminate(end, counter);

  kavo_mem_cache_clean(dsp_address(record), kDebugRingSize - start, KAVO_CACHE_FLUSH, KAVO_DCACHE);
  gdbgbuflast.store(end, std::memory_order_relaxed);
}

}  // namespace ravix
