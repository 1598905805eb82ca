// The caller's side of a reverse invocation.
#include "remote.h"

#include "base/arithmetic.h"
#include "base/error.h"
#include "base/heap.h"
#include "history.h"
#include "interfaces/apps_remotectl.h"
#include "kavo/thread.h"
#include "listener/client.h"
#include "listener/listener.h"
#include "rtld/dl.h"
#include "slot.h"
#include "wire/handles.h"

namespace ravix {
namespace {

using namespace listener;

constexpr int32_t kNotAnswered = -1;

constexpr auto kRoutines = idl::routine_names(apps_remotectl::kMethods);
constexpr ReverseClient kAppsRemotectl(apps_remotectl::kName, kRoutines);
using ErrorText = char[255];

// The application's own answer is `*refusal`, and comes with a success.
int apps_remotectl_open(const char* name, remote_handle* handle, std::span<char> text,
                        int32_t* refusal) {
  return kAppsRemotectl.call(apps_remotectl::kOpen, name, handle, text, refusal);
}

int apps_remotectl_close(remote_handle handle, std::span<char> text, int32_t* refusal) {
  return kAppsRemotectl.call(apps_remotectl::kClose, handle, text, refusal);
}

int submit(listener_request& request, TurnWatch watch) {
  if (const listener_state now = state; now != listener_state::Ready) {
    RAVIX_LOG(ZAL_LOG_HIGH,
              "Error 0x%x: %s: listener not initialized (%u) yet (handle 0x%x, sc 0x%x)\n",
              OMN_ERR_NOTREADY, "remote_handle_invoke", now, request.handle, request.sc);
    return OMN_ERR_NOTREADY;
  }
  ScopedLock lock(state_mutex);
  record_new_request(request);
  lock.unlock();
  return ravix_listener_update_request(request, watch);
}

}  // namespace

extern "C" int remote_handle_invoke(remote_handle handle, uint32_t sc, remote_arg* args) {
  return remote_handle_invoke_watched(handle, sc, args, nullptr);
}

int remote_handle_invoke_watched(remote_handle handle, uint32_t sc, remote_arg* args,
                                 TurnWatch watch) {
  const kavo_thread_t self = kavo_thread_get_id();
  const auto request = rpc_make<listener_request>(listener_request{
      .caller_thread = self,
      .caller_priority = static_cast<uint32_t>(kavo_thread_get_priority(self)),
      .result = kNotAnswered,
      .handle = handle,
      .sc = sc,
      .ctx = self,
      .args = args,
      .refs = 1,
  });
  if (!request) return fail(OMN_ERR_NOMEMORY);

  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "start remote_handle_invoke %d %p 0x%lx %x", self,
            request.get(), handle, sc);
  const int code = submit(*request, watch);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "done remote_handle_invoke %p %d %x %d %d", request.get(),
            handle, sc, code, request->result);
  // Whatever the device's own load then reads is the application's doing, not the device's.
  const int result = code ? code : request->result;
  if (result != OMN_SUCCESS) dl_note_outside_failure();
  return result;
}

extern "C" int remote_handle_open(const char* name, remote_handle* handle) {
  if (strcmp(name, apps_remotectl::kName) == 0) {
    *handle = kAppsRemotectlHandle;
  } else {
    ErrorText text;
    int32_t refusal = OMN_SUCCESS;
    RAVIX_TRY(apps_remotectl_open(name, handle, text, &refusal));
    if (refusal != OMN_SUCCESS) dl_note_outside_failure();  // an answer, but a failed one
    RAVIX_TRY(refusal);
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: opened handle 0x%x for %s", __func__, *handle, name);
  return OMN_SUCCESS;
}

extern "C" int remote_handle_close(remote_handle handle) {
  if (handle == kAppsRemotectlHandle) return OMN_SUCCESS;
  ErrorText text;
  int32_t refusal = OMN_SUCCESS;
  RAVIX_TRY(apps_remotectl_close(handle, text, &refusal));
  RAVIX_TRY(refusal);
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: closed handle 0x%x", __func__, handle);
  return OMN_SUCCESS;
}

int remote_handle64_open(const char* name, remote_handle64* handle) {
  remote_handle narrow = 0;
  RAVIX_TRY(remote_handle_open(name, &narrow));
  *handle = narrow;
  return OMN_SUCCESS;
}

int remote_handle64_invoke(remote_handle64 handle, uint32_t sc, remote_arg* args) {
  if (!fits_u32(handle)) return OMN_ERR_NOHANDLE;
  return remote_handle_invoke(static_cast<remote_handle>(handle), sc, args);
}

int remote_handle64_close(remote_handle64 handle) {
  if (!fits_u32(handle)) return OMN_ERR_NOHANDLE;
  return remote_handle_close(static_cast<remote_handle>(handle));
}

}  // namespace ravix
