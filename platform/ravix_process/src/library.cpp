// The platform library "ravix_uprocess": makes the process, and takes it down again.
#include "base/error.h"
#include "counters.h"
#include "current_process.h"
#include "driver_handles.h"
#include "drivers/root_pd.h"
#include "interfaces/zint_current_process.h"
#include "kavo/system.h"
#include "listener/default_listener.h"
#include "mod_table/mod_table.h"
#include "oxi_portal/u2g_client.h"
#include "platform_libs/libraries.h"
#include "ravix_invoke/cache.h"
#include "ravix_invoke/process.h"
#include "ravix_invoke/process_group.h"
#include "ravix_process/lifecycle.h"
#include "ravix_process/notifications.h"
#include "thread_helper.h"
#include "thread_list.h"
#include "uprocess.h"

namespace ravix {
namespace {

// Remembers its reference, so that a start that failed half-way releases only what it took.
class Dependency {
 public:
  constexpr explicit Dependency(pl_lib_getter library) : library_(library) {}

  [[nodiscard]] bool start() {
    held_ = true;
    return pl_lib_init(library_) == OMN_SUCCESS;
  }
  void release() {
    if (std::exchange(held_, false)) pl_lib_deinit(library_);
  }

 private:
  pl_lib_getter library_;
  bool held_ = false;
};

constinit Dependency module_table(_pl_mod_table);
constinit Dependency portal(_pl_u2g_client);
constinit Dependency counters(_pl_perf);

// The reference on the invocation layer is never given back.
bool start_dependencies() {
  return module_table.start() && portal.start() && counters.start() &&
         pl_lib_init(_pl_ravix_invoke) == OMN_SUCCESS &&
         perf_init("perf_dispatch", &perf_dispatch) == OMN_SUCCESS &&
         perf_init("perf_getmsg", &perf_getmsg) == OMN_SUCCESS;
}

void ravix_uprocess_atexit(void*) { zint_current_process_exit(); }

int register_interfaces() {
  RAVIX_TRY(mod_table_register_const_handle(kProcessGroupHandle, "zint_process_group",
                                            zint_process_group_skel_invoke));
  RAVIX_TRY(mod_table_register_static_override(zint_current_process::kName,
                                               zint_current_process_skel_invoke));
  RAVIX_TRY(mod_table_register_const_handle1(kCurrentProcess1Handle, kCurrentProcess1Handle,
                                             "zint_current_process1",
                                             zint_current_process1_skel_handle_invoke));
  RAVIX_TRY(mod_table_register_static_override("zint_default_listener",
                                               zint_default_listener_skel_invoke));
  return mod_table_register_static_override1(RAVIX_SESSION_URI(zint_default_listener1),
                                             zint_default_listener1_skel_handle_invoke);
}

int read_thread_groups(ThreadGroups& groups) {
  uint32_t word = 0;
  RAVIX_TRY(ravix_get_process_tg_config(&word));
  const auto config = ThreadGroupConfig::from_word(word);
  return groups.configure(config.count, config.unsigned_system_ceilings);
}

int make_process() {
  RAVIX_TRY(ravix_uprocess_alloc());
  RAVIX_TRY(ravix_mem_iregion_log_alloc());
  if (ptrace(KAVO_PTRACE_CHECK_DEBUG, 0, nullptr, nullptr) == 0) ravix_set_debug_params(true);
  if (!start_dependencies()) return OMN_ERR_NOTREADY;
  RAVIX_TRY(u2g_client_atexit(ravix_uprocess_atexit, nullptr));
  RAVIX_TRY(register_interfaces());
  RAVIX_TRY(ravix_uprocess_open_rtq());

  uprocess& proc = *current_process();
  RAVIX_TRY(ravix_invoke_process_create(&proc.invoke));
  ravix_invoke_thread_init(proc.invoke, proc.thread0.context, response_callbacks(proc.thread0));
  RAVIX_TRY(read_thread_groups(proc.groups));

  ScopedLock lock(proc.mutex);
  if (!proc.thread0.linked()) proc.threads.push_back(proc.thread0);
  return OMN_SUCCESS;
}

// Each step is harmless where the start did not get as far.
void destroy_process(uprocess& proc) {
  if (!proc.threads.empty()) ravix_uprocess_destroy_threads(proc);
  ravix_invoke_thread_deinit(proc.thread0.context);
  ravix_invoke_process_destroy(std::exchange(proc.invoke, nullptr));
  portal.release();
  close_thread_queue();
  close_kernel_memory();
  module_table.release();
  ravix_uprocess_free();
  ravix_mem_iregion_log_free();
  counters.release();
}

void ravix_uprocess_deinit() {
  if (uprocess* proc = current_process()) destroy_process(*proc);
  ravix_uthread_helper_deinit();
}

int ravix_uprocess_init() {
  const int code = make_process();
  if (code == OMN_SUCCESS) return code;
  RAVIX_FAIL(code, "Error 0x%x: %s failed", __func__);
  ravix_uprocess_deinit();
  return code;
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(ravix_uprocess, ravix_uprocess_init, ravix_uprocess_deinit)

}  // namespace ravix
