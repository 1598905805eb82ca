// The process's handles of the transport drivers.
#pragma once

#include "oxi_portal/driver.h"
#include "wire/thread_queue.h"

namespace ravix {

// Not open before the process runtime has started, nor after the main loop has ended.
[[nodiscard]] Driver<ThreadQueue> thread_queue();

// OMN_ERR_BADPTR without a process; OMN_ERR_NOHANDLE when the driver is not open.
[[nodiscard]] int ravix_get_kmem_handle(Driver<KernelMemory>* driver);

}  // namespace ravix
