#include "drivers/trace.h"

#include "ZAL_utils/utils.h"
#include "connection.h"
#include "drivers/root_pd.h"

namespace ravix {
namespace {

int send(TraceOperation operation, const char* text, uint32_t word, const TraceRecord& record) {
  return root_pd::invoke(PlatformMethod::Trace, operation, text, length_of(text), word, &record);
}

int notify(TraceOperation operation, const char* text, uint32_t word, TraceRecord record) {
  record.process_id = get_process_id();
  return send(operation, text, word, record);
}

// An open is only announced for a process that the root PD knows.
int notify_open(TraceOperation operation, const char* caller, const char* name, uint32_t word,
                const TraceRecord& record) {
  if (!root_pd::Connection()) return OMN_ERR_NODRIVER;
  uint32_t mode = 0;
  if (const int code = ravix_get_process_attrs(&mode)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed to get process attributes", code, caller);
    return code;
  }
  return notify(operation, name, word, record);
}

TraceRecord placement(void* handle, uint32_t load_address, uint32_t load_size) {
  return {.handle = dsp_address(handle), .load_address = load_address, .load_size = load_size};
}

}  // namespace

int is_adaptive_qos_supported() { return send(TraceOperation::QueryAdaptiveQos, nullptr, 0, {}); }

int rpctrace_notify_mod_open(const char* name, uint32_t name_size, void* handle,
                             uint32_t load_address, uint32_t load_size) {
  return notify_open(TraceOperation::ModuleOpen, __func__, name, name_size,
                     placement(handle, load_address, load_size));
}

int rpctrace_notify_mod_close(void* handle) {
  return notify(TraceOperation::ModuleClose, "", 0, {.handle = dsp_address(handle)});
}

int rpctrace_notify_method_start(uint32_t handle, uint32_t method) {
  return notify(TraceOperation::MethodStart, nullptr, 0, {.handle = handle, .method = method});
}

int rpctrace_notify_method_end(uint32_t handle, uint32_t method) {
  return notify(TraceOperation::MethodEnd, nullptr, 0, {.handle = handle, .method = method});
}

int rpctrace_notify_rtld_open(const char* path, uint32_t path_length, void* handle,
                              uint32_t load_address, uint32_t load_size) {
  return notify_open(TraceOperation::ObjectLoad, __func__, path, path_length,
                     placement(handle, load_address, load_size));
}

int rpctrace_notify_rtld_close(void* handle) {
  return notify(TraceOperation::ObjectUnload, " ", 0, {.handle = dsp_address(handle)});
}

}  // namespace ravix
