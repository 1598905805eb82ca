/*
 * Serves the remote calls that control the running process: exit, logging, latency, polling,
 * notifications, panic codes and deliberate crashes. Two dispatchers match a call's scalars to a
 * handler. The session one passes the lower method numbers on to the plain one and serves only the
 * later methods itself. Handlers look up the process, the invocation state or the driver on each
 * call and keep nothing here between calls. Most log a failure and return its code, so that the
 * caller sees it.
 */
#include "current_process.h"

#include "base/error.h"
#include "base/panic.h"
#include "idl/skeleton.h"
#include "interfaces/zint_current_process.h"
#include "kavo/exception.h"
#include "kavo/system.h"
#include "ravix_debug/exception.h"
#include "ravix_invoke/process.h"
#include "ravix_process/drivers.h"
#include "ravix_process/lifecycle.h"
#include "ravix_process/process.h"
#include "thread_list.h"
#include "uprocess.h"

namespace ravix {
namespace {

// The largest mask that each logging method accepts, inclusive: 0x1f passes the 16-bit method, and
// 0x20 is refused before the log sink is called.
constexpr uint32_t kLargestShortMask = 0x1f;
constexpr uint32_t kLargestMask = 0x7fffffff;

int zint_current_process_thread_exit() {
  uthread* thread = nullptr;
  if (const int code = ravix_process_get_current_thread(current_process(), &thread)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s exit failed", code, __func__);
    return code;
  }
  // ravix_thread_exit_locked() expects the process mutex to be held. The lock comes after the
  // lookup, because the mutex is reached through the thread's record.
  ScopedLock lock(thread->proc->mutex);
  ravix_thread_exit_locked(*thread);
  return OMN_SUCCESS;
}

// Takes the method's name as a parameter, since __func__ would name this helper in the log and not
// the call that failed.
int set_logging(const char* method, uint32_t mask, uint32_t largest_mask, idl::Strings filters) {
  const int code = mask > largest_mask
                       ? fail(OMN_ERR_BADPARM)
                       : ZAL_setVRELRuntimeLoggingParams(mask, filters.data(),
                                                         static_cast<uint16_t>(filters.size()));
  if (code != OMN_SUCCESS) RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, method);
  return code;
}

int zint_current_process_set_logging_params(uint16_t mask, idl::Strings filters) {
  return set_logging(__func__, mask, kLargestShortMask, filters);
}

int zint_current_process_set_logging_params2(uint32_t mask, idl::Strings filters) {
  return set_logging(__func__, mask, kLargestMask, filters);
}

int zint_current_process_setQoS(uint32_t latency) {
  invoke_process* invoke = current_invoke_process();
  // Without the invocation state there is nothing to set the latency on, so the call fails with
  // OMN_ERR_NOPROCESS.
  const int code = invoke ? ravix_invoke_set_qos_latency(invoke, static_cast<int32_t>(latency))
                          : fail(OMN_ERR_NOPROCESS);
  if (code != OMN_SUCCESS)
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s: failed to set latency %u", code, __func__, latency);
  return code;
}

// Polling is only a way to wait: a caller works as well without it, so a refusal is not reported.
int zint_current_process_poll_mode(uint32_t enable, uint32_t timeout) {
  invoke_process* invoke = current_invoke_process();
  if (const int code =
          invoke ? ravix_invoke_update_poll_mode(invoke, enable, timeout) : fail(OMN_ERR_EXITING)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for enable %u, timeout %u\n", code, __func__,
              enable, timeout);
  } else {
    RAVIX_LOG(ZAL_LOG_HIGH, "%s: updated poll mode, enable %u, timeout %u", __func__, enable,
              timeout);
  }
  return OMN_SUCCESS;
}

int zint_current_process_enable_notifications() {
  // The handle is fetched on each call and not kept, because the driver is open only between the
  // start of the runtime and the end of the main loop.
  const int code = thread_queue().invoke(ThreadQueue::EnableNotifications);
  return code == OMN_SUCCESS ? code : RAVIX_FAIL(code, "Error 0x%x: %s failed ", __func__);
}

int zint_current_process_exception() {
  RAVIX_LOG(ZAL_LOG_HIGH, "Intentional crash triggered using remote session control");
  // The function has no return statement: it relies on the raise not coming back, so the caller
  // gets no result.
  kavo_exception_raise_nonfatal(0);
}

int zint_current_process1_exception_with_param(const char* text) {
  RAVIX_LOG(ZAL_LOG_HIGH, "Intentional crash triggered using remote session control for %s", text);
  // The text and the thread id must be recorded before the raise, as nothing after it runs.
  ravix_update_exception_info(text, kavo_thread_get_id());
  kavo_exception_raise_nonfatal(0);
}

// Adapts the span that the dispatcher delivers to the pointer and count of the panic code
// function, which read_panic_codes() in attributes.cpp also reaches, with handle 0.
int set_panic_codes(remote_handle64 handle, std::span<const uint32_t> codes) {
  return zint_current_process1_panic_err_codes(handle, codes.data(),
                                               static_cast<int>(codes.size()));
}

}  // namespace

int zint_current_process_getASID(uint32_t* id) {
  if (!id) return fail(OMN_ERR_BADPARM);
  *id = static_cast<uint32_t>(kavo_process_get_id());
  return OMN_SUCCESS;
}

RAVIX_SKELETON_SYMBOLS(zint_current_process);
RAVIX_SESSION_SKELETON_SYMBOLS(zint_current_process1);

int zint_current_process_skel_invoke(uint32_t sc, remote_arg* args) {
  using namespace zint_current_process;
  // A method is reachable only through its entry here, which ties its number and signature to a
  // handler.
  return idl::dispatch(sc, args, idl::on(kExit, zint_current_process_exit),
                       idl::on(kThreadExit, zint_current_process_thread_exit),
                       idl::on(kSetLoggingParams, zint_current_process_set_logging_params),
                       idl::on(kGetAsid, zint_current_process_getASID),
                       idl::on(kSetQos, zint_current_process_setQoS),
                       idl::on(kException, zint_current_process_exception),
                       idl::on(kSetLoggingParams2, zint_current_process_set_logging_params2),
                       idl::on(kPollMode, zint_current_process_poll_mode),
                       idl::on(kEnableNotifications, zint_current_process_enable_notifications));
}

int zint_current_process1_skel_handle_invoke(remote_handle64 handle, uint32_t sc,
                                             remote_arg* args) {
  using namespace zint_current_process1;
  // Methods numbered below kPanicErrCodes are those of the plain interface, whose handlers take no
  // session handle. A method added to this interface alone therefore needs a number above
  // kPanicErrCodes, or it would be sent to the other dispatcher.
  if (REMOTE_SCALARS_METHOD(sc) < kPanicErrCodes.number)
    return idl::dispatch_in_session(sc, args, zint_current_process_skel_invoke);
  // The handle is bound for the panic codes only; the crash with a text does not use it.
  return idl::dispatch(sc, args, idl::on(kPanicErrCodes, set_panic_codes, handle),
                       idl::on(kExceptionWithParam, zint_current_process1_exception_with_param));
}

}  // namespace ravix
