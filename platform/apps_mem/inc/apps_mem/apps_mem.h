// The client of the application processor's memory: what modules may call, and the rest.
#pragma once

#include "ZAL/apps_mem.h"

namespace ravix {

// Asks the application to register a shareable buffer with the PD, or to take that back.
int apps_mem_dma_handle_map(int32_t fd, int32_t offset, int32_t size);
int apps_mem_dma_handle_unmap(int32_t fd, int32_t size);

}  // namespace ravix
