// The interface that the application's listener threads call, and the library that serves it.
#include "history.h"
#include "idl/skeleton.h"
#include "interfaces/zint_listener.h"
#include "kavo/thread.h"
#include "mod_table/library.h"
#include "slot.h"
#include "wire/listener_stream.h"

namespace ravix::listener {
namespace {

std::span<const remote_arg> inputs_of(const listener_request& request) {
  return {request.args.get(), REMOTE_SCALARS_INBUFS(request.sc)};
}

std::span<const remote_arg> outputs_of(const listener_request& request) {
  return {request.args.get() + inputs_of(request).size(), REMOTE_SCALARS_OUTBUFS(request.sc)};
}

// Writes the input stream from `offset` on, as far as it fits. Returns its whole length.
uint32_t pack_inputs(const listener_request& request, uint32_t offset, std::span<uint8_t> window) {
  StreamWriter stream(std::as_writable_bytes(window), offset);
  for (const remote_arg& input : inputs_of(request)) stream.buffer(idl::buffer_of(input));
  for (const remote_arg& output : outputs_of(request)) stream.word(output.buf.len);
  return static_cast<uint32_t>(std::min<uint64_t>(stream.length(), UINT32_MAX));
}

bool unpack_outputs(const listener_request& request, std::span<const uint8_t> answer) {
  StreamReader stream(std::as_bytes(answer));
  for (const remote_arg& output : outputs_of(request)) {
    const std::optional<uint32_t> size = stream.word();
    if (!size) return false;
    if (*size != output.buf.len) {
      RAVIX_FAIL(OMN_ERR_BADSIZE, "Error %x: LISTENER unpack out bufs failed\n");
      return false;
    }
    const auto bytes = stream.data(*size);
    if (!bytes) return false;
    std::copy(bytes->begin(), bytes->end(), idl::buffer_of(output).begin());
  }
  return true;
}

// A malformed answer is the waiting caller's failure, and not the listener's.
void complete(listener_request& request, int32_t result, std::span<const uint8_t> answer) {
  request.result = result;
  if (result == OMN_SUCCESS && !unpack_outputs(request, answer)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "next2 unpack error");
    request.result = OMN_ERR_BADRESPONSE;
  }
  record_completion(request);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "next2 notifying %p %d %x %d", &request, request.handle,
            request.sc, request.result);
  wake_caller(request);
}

int zint_listener_next2(uint32_t prev_ctx, int32_t prev_result, std::span<const uint8_t> prev_bufs,
                        uint32_t* ctx, uint32_t* handle, uint32_t* sc, std::span<uint8_t> bufs,
                        uint32_t* bufs_needed) {
  ScopedLock lock(state_mutex);
  record_answer(prev_ctx, prev_result);
  listener_request* request = nullptr;
  if (prev_ctx != 0) RAVIX_TRY(get_listener_caller_thread(request));
  if (!request || !request_was_handed_out()) {
    record_idle_call({prev_ctx, prev_result, prev_bufs.data(), prev_bufs.size(), *ctx, *handle, *sc,
                      bufs.data(), bufs.size(), bufs_needed, kavo_thread_get_id()});
  } else if (request->ctx == prev_ctx) {
    complete(*request, prev_result, prev_bufs);
  } else {
    // The request stays pending, so the application can answer it again.
    return fail(OMN_ERR_BADPARM);
  }

  RAVIX_TRY(ravix_listener_read_request(request));
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "next2 received %p %d %x", request, request->handle,
            request->sc);
  *ctx = request->ctx;
  *handle = request->handle;
  *sc = request->sc;
  *bufs_needed = pack_inputs(*request, 0, bufs);
  return OMN_SUCCESS;
}

// Only one request can be pending, so the context is not needed to find it.
int zint_listener_get_in_bufs2(uint32_t, uint32_t offset, std::span<uint8_t> bufs,
                               uint32_t* bufs_needed) {
  ScopedLock lock(state_mutex);
  listener_request* request = nullptr;
  int code = get_listener_caller_thread(request);
  if (code == OMN_SUCCESS && !request) code = fail(OMN_ERR_BADITEM);
  if (code == OMN_SUCCESS && request->caller_thread == 0) code = fail(OMN_ERR_NOTHREAD);
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed\n", code, __func__);
    return code;
  }
  *bufs_needed = pack_inputs(*request, offset, bufs);
  return OMN_SUCCESS;
}

// Kept apart because the lists of these methods take a lot of stack.
[[gnu::noinline]] int refuse_earlier_protocol(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args,  //
                       on(zint_listener::kNextInvoke, idl::unsupported),
                       on(zint_listener::kInvokeGetInBufs, idl::unsupported),
                       on(zint_listener::kInit, idl::unsupported));
}

int zint_listener_skel_invoke(uint32_t sc, remote_arg* args) {
  if (REMOTE_SCALARS_METHOD(sc) < zint_listener::kInit2.number)
    return refuse_earlier_protocol(sc, args);
  return idl::dispatch(sc, args,  //
                       on(zint_listener::kInit2, idl::succeed),
                       on(zint_listener::kNext2, zint_listener_next2),
                       on(zint_listener::kGetInBufs2, zint_listener_get_in_bufs2));
}

int zint_listener1_skel_handle_invoke(remote_handle64, uint32_t sc, remote_arg* args) {
  return idl::dispatch_in_session(sc, args, zint_listener_skel_invoke);
}

int register_interfaces() {
  ScopeExit release([] { pl_lib_deinit(_pl_remotectl); });
  RAVIX_TRY(pl_lib_init(_pl_remotectl));
  RAVIX_TRY(
      mod_table_register_const_handle(kListenerHandle, "zint_listener", zint_listener_skel_invoke));
  RAVIX_TRY(mod_table_register_const_handle1(kListener1Handle, kListener1Handle, "zint_listener1",
                                             zint_listener1_skel_handle_invoke));
  release.dismiss();
  return OMN_SUCCESS;
}

int listener_corvane_init() {
  RAVIX_LOG(ZAL_LOG_HIGH, "%s called\n", __func__);
  const int code = start_with_mod_table(register_interfaces);
  if (code) RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed\n", code, __func__);
  state = code ? listener_state::Closed : listener_state::Ready;
  return code;
}

void listener_corvane_deinit() {
  RAVIX_LOG(ZAL_LOG_HIGH, "%s called\n", __func__);
  state = listener_state::Closed;
  ScopedLock lock(state_mutex);
  forget_idle_calls();
  lock.unlock();
  pl_lib_deinit(_pl_remotectl);
  pl_lib_deinit(_pl_mod_table);
}

}  // namespace
}  // namespace ravix::listener

namespace ravix {

RAVIX_SKELETON_SYMBOLS(zint_listener);
RAVIX_SESSION_SKELETON_SYMBOLS(zint_listener1);
RAVIX_PLATFORM_LIBRARY(listener, listener::listener_corvane_init, listener::listener_corvane_deinit)

}  // namespace ravix
