#include "listener/client.h"

#include "ZAL/pls.h"
#include "base/log.h"

namespace ravix {
namespace {

int open_handle(void* name, void* handle) {
  return remote_handle_open(static_cast<const char*>(name), static_cast<remote_handle*>(handle));
}

void close_handle(void* stored) {
  remote_handle& handle = *static_cast<remote_handle*>(stored);
  if (handle != kNoRemoteHandle) remote_handle_close(handle);
  handle = kNoRemoteHandle;
}

}  // namespace

remote_handle ReverseClient::handle() const {
  void* stored = nullptr;
  const int code =
      zint_pls_add_lookup(reinterpret_cast<uintptr_t>(this), 0, sizeof(remote_handle), open_handle,
                          const_cast<char*>(name_), close_handle, &stored);
  return code ? kNoRemoteHandle : *static_cast<remote_handle*>(stored);
}

int ReverseClient::invoke(const char* routine, uint32_t sc, remote_arg* args) const {
  const remote_handle opened = handle();
  if (opened == kNoRemoteHandle) return OMN_ERR_NOHANDLE;
  const int result = remote_handle_invoke(opened, sc, args);
  if (result) {
    // Failures are everyday answers here, so the line waits for this level's runtime bit.
    ZAL_debug_runtime(ZAL_LOG_ERROR, __FILE__, __LINE__,
                      "ERROR 0x%x: handle=0x%lx, scalar=0x%x, method ID=%d: %s failed\n", result,
                      opened, sc, REMOTE_SCALARS_METHOD(sc), routine);
  }
  return result;
}

}  // namespace ravix
