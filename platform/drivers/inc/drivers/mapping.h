// Having the root PD map the application processor's memory into this PD.
#pragma once

#include <cstdint>

namespace ravix {

// Has the range checked and mapped, at `dsp_va` unless that is 0, and stores the address of its
// first page. `mode` is the cache attribute and `perm` is KAVO_PERM_*.
[[nodiscard]] int ravix_mmap_validate(int fd, uint64_t iova, uint64_t dsp_va, uint64_t size,
                                      uint32_t flags, uint32_t mode, uint32_t perm,
                                      uint64_t* address);
// Releases the mapping that the root PD made for `fd` starting at the page of `va`, if it reaches
// `length` bytes past `va`; any other mapping stays, and the answer is an error.
int ravix_munmap_va(int fd, uint64_t va, uint64_t length);

// Unchecked mapping on behalf of the driver client `handle`. A user PD is always refused.
[[nodiscard]] int ravix_mmap(int fd, uint64_t iova, uint64_t dsp_va, uint64_t size, uint32_t mode,
                             uint32_t perm, int handle, uint64_t* address);
int ravix_munmap(uint64_t va, uint64_t size, int handle);

}  // namespace ravix
