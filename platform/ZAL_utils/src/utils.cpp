#include "ZAL_utils/utils.h"

#include "ZAL/process.h"
#include "ZAL/timer.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/thread.h"
#include "drivers/root_pd.h"
#include "kavo/memory.h"

namespace ravix {
namespace {

constexpr int kNoRequestType = -1;

int serve_session_request(ZAL_session_req* request) {
  if (!request) return fail(OMN_ERR_BADPARM);
  switch (request->type) {
    case ZAL_SESSION_PRIORITY_RANGE:
      return ravix_get_exclusive_prio_range(&request->priority.highest, &request->priority.lowest);
    case ZAL_SESSION_LOGICAL_ID:
      if (request->session.context == 0) return fail(OMN_ERR_BADPARM);
      return platform_get_mdctx_logical_id(request->session.context, &request->session.logical_id);
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}

}  // namespace

int get_process_id() { return kavo_process_get_id(); }

int ravix_thread_create(void (*entry)(void*), void* arg, void* stack, uint32_t stack_size,
                        const char* name, kavo_thread_t* id) {
  kavo_thread_t created = 0;
  if (start_thread_for_callers(created, {name, stack, stack_size, kDefaultPriority}, entry, arg) !=
      KAVO_EOK) {
    return fail(OMN_ERR_THREADCREATE);
  }
  *id = created;
  return OMN_SUCCESS;
}

extern "C" {

int ZAL_cx_malloc(void*, uint32_t size, void** block) {
  *block = kavo_malloc(size);
  return *block ? OMN_SUCCESS : OMN_ERR_NOMEMORY;
}

int ZAL_cx_free(void*, void* block) {
  kavo_free(block);
  return OMN_SUCCESS;
}

int ZAL_debug_ptrace(uint32_t request, int pid, void* address, void* data) {
  return ptrace(static_cast<uint16_t>(request), pid, address, data);
}

uint64_t ZAL_perf_xtimer_count_to_us(uint64_t ticks) { return ticks_to_us(ticks); }
uint64_t ZAL_perf_get_pcycles() { return kavo_get_core_pcycles(); }

int ZAL_get_chip_family_id() { return ZAL_KubChipInfo_ChipFamily(); }

uint64_t ZAL_mem_available_stack() {
  const kavo_thread_t thread = kavo_thread_get_id();
  if (thread == 0) return static_cast<uint32_t>(OMN_ERR_BADITEM);
  kavo_thread_attr_t attr;
  if (kavo_thread_attr_get(thread, &attr) != KAVO_EOK) {
    return static_cast<uint32_t>(OMN_ERR_NOTFOUND);
  }
  // The stack grows down, towards its start.
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) -
         reinterpret_cast<uintptr_t>(attr.stack_addr);
}

int ZAL_session_request(ZAL_session_req* request) {
  const int code = serve_session_request(request);
  if (code != OMN_SUCCESS) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, "ZAL_utils", 617, "Error 0x%x : %s failed for request type %d",
                 code, __func__, request ? request->type : kNoRequestType);
  }
  return code;
}

}  // extern "C"

}  // namespace ravix
