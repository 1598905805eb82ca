#include "base/debug_ring.h"

#include <algorithm>
#include <cstdarg>
#include <span>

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

// Twice a log line. A longer record is cut.
constexpr int kMaxRecordSize = 512;

// A writer that is held up for a whole round of the ring meets another on the same bytes.
void put(uint32_t offset, char ch) {
  std::atomic_ref(gdbgbuf[offset]).store(ch, std::memory_order_relaxed);
}

uint32_t format_record(std::span<char, kMaxRecordSize> record, const char* file, int line,
                       const char* format, va_list args) {
  const char* const source = get_filename_from_path(file);
  const auto cut = [](int length) { return std::min(length, kMaxRecordSize - 1); };
  int length = cut(RAVIX_SNPRINTF(record.data(), record.size(), "%.*s:%d:%llu ",
                                  std_strcspn(source, "."), source, line, now_us()));
  length =
      cut(smath_Add(length, std_vsnprintf(&record[length], kMaxRecordSize - length, format, args)));
  record[length++] = '\n';
  return length;
}

// A record is never split. A place that would cross the end is given up, and the next one is taken
// in the same step, so that the padding at the start of the ring covers nobody else's record.
uint32_t reserve(uint32_t length) {
  uint32_t index = gdbgbufix.load(std::memory_order_relaxed);
  uint32_t skipped;
  do {
    skipped = fits(index % kDebugRingSize, length, kDebugRingSize) ? 0 : length;
  } while (!gdbgbufix.compare_exchange_weak(index, index + skipped + length));

  const uint32_t start = (index + skipped) % kDebugRingSize;
  if (skipped != 0) {
    for (uint32_t offset = 0; offset < start; ++offset) put(offset, '\n');
  }
  return start;
}

}  // namespace

void gdbgbuf_write(const char* file, int line, const char* format, ...) {
  char record[kMaxRecordSize];
  va_list args;
  va_start(args, format);
  const uint32_t length = format_record(record, file, line, format, args);
  va_end(args);

  const uint32_t start = reserve(length);
  for (uint32_t i = 0; i < length; ++i) put(start + i, record[i]);
  kavo_mem_cache_clean(dsp_address(gdbgbuf + start), kDebugRingSize - start, KAVO_CACHE_FLUSH,
                       KAVO_DCACHE);
  gdbgbuflast.store(start + length, std::memory_order_relaxed);
}

}  // namespace ravix
