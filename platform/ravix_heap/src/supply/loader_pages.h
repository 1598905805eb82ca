// The pages behind the runtime linker's mappings. They come from a pool of the operating system,
// which the PD fills with loans as it needs them.
#pragma once

#include <cstdint>

#include "supply/descriptor.h"

namespace ravix::hprt {

[[nodiscard]] uint32_t __ravix_sys_mmap(uint32_t hint, uint32_t length, PageType type);
// Unmaps at once, and gives back the loans that this leaves unused.
int __ravix_sys_munmap(uint32_t address, uint32_t length);

}  // namespace ravix::hprt
