// From an object's ELF addresses to run-time addresses. There is no single base to add, since an
// object may lie in two regions, and be written through other addresses than it runs at.
#pragma once

#include <algorithm>
#include <cstdint>

#include "object.h"

namespace ravix {

[[nodiscard]] constexpr bool overlap(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
  return std::max(a, b) < std::min(a + a_size, b + b_size);
}

// The region that holds an ELF address, or nullptr.
const mapbases* region_of(const rtld_obj& obj, uint32_t elf_address);

// Where the address runs, and where the linker writes it. Outside the object each records an error
// and gives 0.
uint32_t _rtld_elfva_to_sysva(const rtld_obj& obj, uint32_t elf_address);
uint32_t _rtld_elfva_to_sysva_w(const rtld_obj& obj, uint32_t elf_address);

// How many bytes there are from a run-time address to the end of its region; 0 outside the object.
uint32_t bytes_after(const rtld_obj& obj, uint32_t address);

// The bytes that the linker may store a result in, or nullptr with an error recorded.
uint8_t* writable_slot(const rtld_obj& obj, uint32_t elf_address, uint32_t size);

// The whole pages that a segment touches; the size is 0 for an empty segment.
struct PageRange {
  uint32_t start;
  uint64_t size;
};
PageRange pages_of(const seg_info& segment);

// Whether a run-time range still has that KAVO_PERM_ once the segments have their final
// protections.
bool keeps_permission(const rtld_obj& obj, uint32_t address, uint64_t size, uint32_t permission);

}  // namespace ravix
