#include <atomic>

#include "base/error.h"
#include "driver_handles.h"
#include "oxi_portal/u2g_client.h"
#include "oxi_portal/wrappers.h"
#include "ravix_process/process.h"

namespace ravix {
namespace {

constexpr int kClosed = 0;

constinit std::atomic<int> thread_queue_handle = kClosed;
constinit std::atomic<int> kernel_memory_handle = kClosed;

int open_driver(std::atomic<int>& slot, const char* name) {
  const int handle = u2g_client_open(name);
  if (handle <= 0) return OMN_ERR_NODEVICE;
  slot = handle;
  return OMN_SUCCESS;
}

void close_driver(std::atomic<int>& slot) {
  const int handle = slot.exchange(kClosed);
  if (handle == kClosed) return;
  // Forgotten first, so that the close does not go to a portal that may be gone.
  u2g_reset_client_handle_locked(handle);
  __wrap_kavo_oxi_close(handle);
}

}  // namespace

int ravix_uprocess_open_rtq() {
  RAVIX_TRY(open_driver(thread_queue_handle, kThreadQueueDevice));
  return open_driver(kernel_memory_handle, kKernelMemoryDevice);
}

void close_thread_queue() { close_driver(thread_queue_handle); }

void close_kernel_memory() {
  if (kernel_memory_handle == kClosed) return;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: closing kmem OXI driver\n", "ravix_uprocess_deinit");
  close_driver(kernel_memory_handle);
}

Driver<ThreadQueue> thread_queue() { return Driver<ThreadQueue>(thread_queue_handle); }

int ravix_get_kmem_handle(Driver<KernelMemory>* driver) {
  if (!process_exists()) return fail(OMN_ERR_BADPTR);
  const Driver<KernelMemory> kernel_memory(kernel_memory_handle);
  if (!kernel_memory.is_open()) return fail(OMN_ERR_NOHANDLE);
  *driver = kernel_memory;
  return OMN_SUCCESS;
}

}  // namespace ravix
