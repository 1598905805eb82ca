// The invocation path: serves one message, from its header to its answer, on the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/invocation.h"

namespace ravix {

struct invoke_process;
struct ravix_mem;

// A thread's message buffer, with what the driver said of the message that it holds.
struct inv_buf {
  void* invoke_buf;
  uint32_t invoke_buf_size;  // bytes that the driver filled
  uint32_t capacity;
  uint16_t static_ranges_allotted;  // records for static maps, beside one for each buffer
  int16_t static_ranges_used;       // how many of them are walked
};

// The last word of an answer: whether it is the only one, or ends what an early response began.
inline constexpr uint32_t kFinalAnswer = 1;
inline constexpr uint32_t kAnswerAfterEarly = 0;

// How a thread answers its caller. `header` is the shell's copy of the argument area, with the
// trailer filled in, or nullptr. Only `response` is required.
struct InvokeCallbacks {
  void (*response)(void* context, int result, void* header, uint32_t flag);
  int (*early_response)(void* context, int result);
  int (*complete_signal)(void* context, uint64_t ctx_id, int result);
  int (*update_poll_mem)(void* context, int result, void* header, uint64_t early_time,
                         uint32_t is_final);
  void* context;
};

enum class ResponseKind : uint8_t { Normal = 0, EarlyCompleted = 1, Polled = 5 };

// How a thread's latest call went. It is kept for whoever reads a dump of the process.
struct CallRecord {
  uint32_t sc;
  int result;  // the module's
  int error;   // why the module was not reached
  ResponseKind response_kind;
  uint32_t completion_word;
  uint64_t early_time;
  uint64_t early_latency;
  uint64_t done_time;
  uint32_t pages_from_size;
  uint32_t page_count;
  uint32_t data_size;
  std::array<std::byte, 200> snapshot;  // the start of the argument area
};

// A block that a thread keeps from call to call.
struct KeptBuffer {
  std::byte* data;
  uint32_t capacity;
};

// One for each thread that serves calls, and touched by that thread alone. Zero-filled, it is
// ready for ravix_invoke_thread_init and harmless to ravix_invoke_thread_deinit.
struct invoke_ctx {
  invoke_process* process;
  InvokeCallbacks callbacks;
  bool early_wakeup;       // the application processor is known to support it
  KeptBuffer header_copy;  // in the general heap
  KeptBuffer work_buffer;  // in the framework heap; for calls without a message buffer
  ravix_mem* idle_set;     // the last argument set, emptied for the next call

  // These last for one call.
  ravix_mem* argument_set;
  ravix_mem* header_set;
  CallStatistics* statistics;

  CallRecord last;
};

void ravix_invoke_thread_init(invoke_process* proc, invoke_ctx& ctx,
                              const InvokeCallbacks& callbacks);
// Frees all that the context holds. It may be repeated.
void ravix_invoke_thread_deinit(invoke_ctx& ctx);

// Serves the message and answers it, whatever goes wrong, through the context's callbacks. Without
// both descriptors the shell maps the argument area and the buffers itself.
void ravix_invoke_dispatch(invoke_ctx& ctx, const invoke_msg& msg, const AreaDescriptor* area,
                           const inv_buf* buffer);

}  // namespace ravix
