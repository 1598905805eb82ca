#include "trailer.h"

#include <algorithm>
#include <bit>

#include "base/clock.h"
#include "base/error.h"
#include "crc.h"
#include "mapping_set.h"

namespace ravix {
namespace {

constexpr uint32_t kCrcPolynomial = 0x04c11db7;
constexpr CrcTable crc_table = GenCrc32Tab(kCrcPolynomial);

uint32_t crc_of(const remote_buf& buffer) {
  if (buffer.pv == 0) return 0;
  return crc32_lut({dsp_pointer<const uint8_t>(buffer.pv), buffer.len}, crc_table);
}

using StatisticsWords = std::array<uint64_t, sizeof(CallStatistics) / sizeof(uint64_t)>;

}  // namespace

void publish(const Call& call, const void* field, uint32_t size) {
  if (!call.thread_buffer_mode()) ravix_mem_flush_range(dsp_address(field), size);
}

void ravix_invoke_update_crc(const Call& call, Direction direction) {
  ArgumentTrailer* trailer = call.trailer();
  if (!trailer || !call.args || call.msg.sc == 0) return;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "crc update for handle 0x%x sc 0x%x", call.msg.handle,
            call.msg.sc);

  const bool outputs = direction == Direction::Outputs;
  const uint32_t first = outputs ? call.input_count() : 0;
  const uint32_t end = outputs ? call.buffer_count() : call.input_count();
  for (uint32_t index = first; index < end && index < kCrcSlots; ++index)
    trailer->crcs[index] = crc_of(call.args[index].buf);
  if (outputs) publish(call, trailer->crcs, sizeof(trailer->crcs));
}

void ravix_invoke_update_perf(const Call& call) {
  ArgumentTrailer* trailer = call.trailer();
  if (!trailer) return;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "perf update for handle 0x%x sc 0x%x", call.msg.handle,
            call.msg.sc);

  auto words = std::bit_cast<StatisticsWords>(*call.ctx.statistics);
  if (!call.thread_buffer_mode()) {
    // An application that shares the area itself keeps running totals in it.
    const auto totals = std::bit_cast<StatisticsWords>(trailer->performance);
    for (size_t index = 0; index < words.size(); ++index) words[index] += totals[index];
  }
  trailer->performance = std::bit_cast<decltype(trailer->performance)>(words);
  publish(call, &trailer->performance, sizeof(trailer->performance));
}

int ravix_early_response_done(const Call& call, uint64_t early_time, int result) {
  ArgumentTrailer* trailer = call.trailer();
  if (!trailer || call.msg.sc == 0) return fail(OMN_ERR_BADPARM);

  CallRecord& last = call.ctx.last;
  last.done_time = now_us();
  last.completion_word = early_time != 0 ? kCompletedEarly : kCompletedPolled;
  trailer->completion = last.completion_word;
  const uint32_t word = dsp_address(&trailer->completion);
  const int kavo_code =
      kavo_mem_cache_clean(word, sizeof(trailer->completion), KAVO_CACHE_FLUSH, KAVO_DCACHE);
  if (kavo_code != KAVO_EOK) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "%s: Kavo error 0x%x: Kavo memory cache clean failed for early done 0x%x signal",
              __func__, kavo_code, word);
  }

  last.early_time = early_time;
  last.early_latency = now_us() - early_time;
  const InvokeCallbacks& callbacks = call.ctx.callbacks;
  if (early_time != 0 && callbacks.complete_signal)
    callbacks.complete_signal(callbacks.context, call.msg.ctx, result);
  return kavo_code;
}

}  // namespace ravix
