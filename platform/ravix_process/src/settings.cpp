#include "settings.h"

#include "ZAL/utils.h"
#include "base/log.h"
#include "drivers/power_votes.h"
#include "drivers/root_pd.h"
#include "exports/ntf.h"
#include "ravix_invoke/process.h"
#include "ravix_process/mode.h"
#include "ravix_process/notifications.h"
#include "ravix_timeline/timeline.h"

namespace ravix {
namespace {

constexpr uint32_t kAttachDebugger = 0;

void read_priority_ceiling(uprocess& proc) {
  const int ceiling = ZAL_get_thread_priority_ceiling();
  if (ceiling >= KAVO_PRIORITY_HIGHEST && ceiling <= KAVO_PRIORITY_LOWEST)
    proc.priority_ceiling = static_cast<uint32_t>(ceiling);
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: priority ceiling of %s is %u\n", kMainLoop, proc.name,
            proc.priority_ceiling);
}

ProcessMode read_mode() {
  ProcessMode mode;
  if (const int code = ravix_get_process_attrs(&mode.word)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s: ravix get process attribute failed\n", code,
              kMainLoop);
    return {};
  }
  return mode;
}

void read_thread_limit(uprocess& proc) {
  if (const int code = ravix_get_thread_max_num(&proc.max_threads)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s: ravix get process thread maximum number failed\n",
              code, kMainLoop);
  }
}

void ravix_debugger_init(ProcessMode mode) {
  if (!mode.has(kModeWaitForDebugger) || mode.has(kModeSign)) return;
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: waiting for debugger to connect...", __func__);
  ZAL_debug_ptrace(kAttachDebugger, 0, nullptr, nullptr);
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: debugger connected", __func__);
}

void set_heap_diagnostics(ProcessMode mode, const std::optional<uaf_config>& limits) {
  constexpr uint32_t kLevel = ZAL_LOG_RUNTIME_MEDIUM;
  if (set_heap_caller_level(mode.get(kModeHeapCallerLevel)) != 0)
    RAVIX_LOG(kLevel, "%s: setting caller level to heap failed\n", kMainLoop);
  if (set_heap_uaf_config(limits ? &*limits : nullptr) != 0)
    RAVIX_LOG(kLevel, "%s: failed to set process heap UAF configuration\n", kMainLoop);
  // Leak reports and use-after-free checks exclude each other. The heap refuses "no leak reports".
  if (const int status = set_leak_detect(mode.get(kModeLeakReport))) {
    RAVIX_LOG(kLevel, "Error %s: setting leak detection in heap failed with status: %d\n",
              kMainLoop, status);
    if (enable_heap_uaf(mode.has(kModeUseAfterFree)) != 0)
      RAVIX_LOG(kLevel, "%s: enabling uaf in heap failed\n", kMainLoop);
  }
  if (const int status = set_call_stack_num(mode.get(kModeCallStackDepth))) {
    RAVIX_LOG(kLevel, "Error %s: setting call stack num in heap failed with status: %d\n",
              kMainLoop, status);
  }
}

}  // namespace

void apply_process_settings(uprocess& proc) {
  read_priority_ceiling(proc);
  const ProcessMode mode = read_mode();
  ravix_set_process_mode(mode);
  read_thread_limit(proc);

  set_debug_logging_mode(mode.has(kModeVerbosePower));
  set_ntf_tracing_mode(mode.has(kModeTracing));
  ravix_debugger_init(mode);
  proc.groups.choose_ceilings(mode, proc.priority_ceiling);
  ZAL_proc_adaptive_qos(mode.has(kModeAdaptiveQos) ? kAdaptiveQosMethods : kAdaptiveQosModules);
  set_heap_diagnostics(mode, proc.attributes.use_after_free);
  if (mode.has(kModeSystemProcess)) {
    RAVIX_LOG(ZAL_LOG_HIGH, "%s: SYSTEM process, launching main thread with tidK 0x%x", kMainLoop,
              proc.thread0.kernel_id);
  }
}

void start_timeline(uprocess& proc) {
  uint32_t address = 0;
  uint32_t size = 0;
  if (const int code = ravix_get_timeline_config(&address, &size)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: failed to get timeline user buffer (err 0x%x)\n", kMainLoop,
              code);
    return;
  }
  if (size == 0) return;

  const std::span extent(dsp_pointer<std::byte>(address), size);
  if (const int code = ravix_timeline_object_init(&proc.invoke->timeline, extent)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: failed to initialize timeline user object (err 0x%x)\n",
              kMainLoop, code);
    return;
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "%s: Timeline initialized\n", kMainLoop);
}

void free_timeline(uprocess& proc) {
  const RpcPtr<ravix_timeline> timeline(std::exchange(proc.invoke->timeline, nullptr));
  ravix_timeline_deinit(timeline.get());
}

}  // namespace ravix
