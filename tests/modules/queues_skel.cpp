#include "ZAL/par.h"
#include "idl/skeleton.h"
#include "test_modules/queues.h"

namespace ravix::test::queues {
namespace {

dspqueue* imported;

template <typename T>
T* or_null(std::span<T> sequence) {
  return sequence.empty() ? nullptr : sequence.data();
}

int write(dspqueue* queue, uint32_t timeout, uint32_t flags,
          std::span<const dspqueue_buffer> buffers, std::span<const uint8_t> message) {
  const auto call = [&](auto function, auto... last) {
    return function(queue, flags, buffers.size(), or_null(buffers), message.size(),
                    or_null(message), last...);
  };
  return timeout == kNoBlock ? call(dspqueue_write_noblock) : call(dspqueue_write, timeout);
}

int read(dspqueue* queue, uint32_t timeout, std::span<dspqueue_buffer> buffers,
         std::span<uint8_t> message, Summary* found) {
  const auto call = [&](auto function, auto... last) {
    return function(queue, &found->flags, buffers.size(), &found->num_buffers, or_null(buffers),
                    message.size(), &found->message_length, or_null(message), last...);
  };
  return timeout == kNoBlock ? call(dspqueue_read_noblock) : call(dspqueue_read, timeout);
}

int peek(dspqueue* queue, uint32_t timeout, Summary* found) {
  const auto call = [&](auto function, auto... last) {
    return function(queue, &found->flags, &found->num_buffers, &found->message_length, last...);
  };
  return timeout == kNoBlock ? call(dspqueue_peek_noblock) : call(dspqueue_peek, timeout);
}

int echo_one(dspqueue* queue, uint32_t timeout) {
  dspqueue_buffer buffers[4];
  uint8_t message[1024];
  Summary found;
  if (const int code = read(queue, timeout, buffers, message, &found)) return code;
  for (dspqueue_buffer& buffer : std::span(buffers, found.num_buffers)) {
    buffer.flags = DSPQUEUE_BUFFER_FLAG_DEREF;
    buffer.ptr = *static_cast<uint8_t*>(dspqueue_buffer_data(&buffer));
  }
  return write(queue, DSPQUEUE_TIMEOUT_NONE, found.flags, {buffers, found.num_buffers},
               {message, found.message_length});
}

int echo(dspqueue* queue, uint32_t count) {
  int code = OMN_SUCCESS;
  while (count-- > 0 && code == OMN_SUCCESS) code = echo_one(queue, DSPQUEUE_TIMEOUT_NONE);
  return code;
}

struct PoolRead {
  dspqueue* queue;
  uint32_t timeout;
  int result;
};

void read_in_job(void* context) {
  auto& job = *static_cast<PoolRead*>(context);
  Summary found;
  job.result = read(job.queue, job.timeout, {}, {}, &found);
}

int read_in_pool(dspqueue* queue, uint32_t timeout) {
  PoolRead job{queue, timeout, -1};
  if (const int code = ZAL_par_post(read_in_job, &job)) return code;
  void* const context = &job;
  int collected = 0;
  if (const int code = ZAL_par_collect(&context, nullptr, 1, &collected)) return code;
  return job.result;
}

void on_packets(dspqueue* queue, int /*error*/, void* context) {
  while (context == &imported && echo_one(queue, kNoBlock) == OMN_SUCCESS) {
  }
}

int import_queue(uint64_t id, uint32_t echoes) {
  return dspqueue_import(id, echoes ? on_packets : nullptr, nullptr, &imported, &imported);
}

}  // namespace

ZAL_SKELETON(queues) {
  return idl::dispatch(sc, args, on(kImport, import_queue), on(kClose, dspqueue_close, imported),
                       on(kWrite, write, imported), on(kRead, read, imported),
                       on(kPeek, peek, imported),
                       on(kWakeEarly, dspqueue_write_early_wakeup_noblock, imported),
                       on(kStat, dspqueue_get_stat, imported), on(kEcho, echo, imported),
                       on(kReadInPool, read_in_pool, imported));
}

}  // namespace ravix::test::queues
