#include "listener/client.h"

#include <atomic>
#include <new>

#include "ZAL/pls.h"
#include "base/log.h"
#include "listener/listener.h"

namespace ravix {
namespace {

// The process-local object behind a client. It is read without a lock, also while the PD's exit
// closes it: the loader's collector may still be returning pages through the memory client.
using HandleWord = std::atomic<remote_handle>;
static_assert(sizeof(HandleWord) == sizeof(remote_handle) && HandleWord::is_always_lock_free);

HandleWord& word_in(void* stored) { return *static_cast<HandleWord*>(stored); }

int open_handle(void* name, void* stored) {
  remote_handle opened = kNoRemoteHandle;
  const int code = remote_handle_open(static_cast<const char*>(name), &opened);
  new (stored) HandleWord(code == OMN_SUCCESS ? opened : kNoRemoteHandle);
  return code;
}

// Forgotten before it is closed, so that no reader picks it up after the close.
void close_handle(void* stored) {
  const remote_handle opened = word_in(stored).exchange(kNoRemoteHandle, std::memory_order_relaxed);
  if (opened != kNoRemoteHandle) remote_handle_close(opened);
}

}  // namespace

remote_handle ReverseClient::handle() const {
  void* stored = nullptr;
  const int code =
      zint_pls_add_lookup(reinterpret_cast<uintptr_t>(this), 0, sizeof(HandleWord), open_handle,
                          const_cast<char*>(name_), close_handle, &stored);
  return code ? kNoRemoteHandle : word_in(stored).load(std::memory_order_relaxed);
}

int ReverseClient::invoke(const char* routine, uint32_t sc, remote_arg* args,
                          TurnWatch watch) const {
  const remote_handle opened = handle();
  if (opened == kNoRemoteHandle) return OMN_ERR_NOHANDLE;
  const int result = remote_handle_invoke_watched(opened, sc, args, watch);
  if (result) {
    // Failures are everyday answers here, so the line waits for this level's runtime bit.
    ZAL_debug_runtime(ZAL_LOG_ERROR, __FILE__, __LINE__,
                      "ERROR 0x%x: handle=0x%lx, scalar=0x%x, method ID=%d: %s failed\n", result,
                      opened, sc, REMOTE_SCALARS_METHOD(sc), routine);
  }
  return result;
}

}  // namespace ravix
