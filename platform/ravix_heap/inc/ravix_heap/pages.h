// Whole pages borrowed from the application processor. Borrowing is a reverse call.
#pragma once

#include <cstdint>

namespace ravix {

inline constexpr uint32_t kNoMapping = 0xffffffff;

// The mapping calls below fail in two ways.
[[nodiscard]] constexpr bool mapping_failed(uint32_t address) {
  return address == 0 || address == kNoMapping;
}

// The runtime linker's memory: new pages are readable and writable. `hint` is 0 for any address.
[[nodiscard]] uint32_t ravix_sys_mmap(uint32_t hint, uint32_t length);
// Takes the address and length of one whole mapping. The pages may outlast the call for a moment.
int ravix_sys_munmap(uint32_t address, uint32_t length);
// `perm` is KAVO_PERM_*, and the result is Kavo's.
int ravix_sys_mprotect(uint32_t address, uint32_t length, uint32_t perm);

// Maps memory fit for add_user_heap. `hint` is not used.
[[nodiscard]] uint32_t ravix_sys_mmap2(uint32_t hint, uint32_t length);

}  // namespace ravix
