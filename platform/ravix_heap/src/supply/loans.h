// Borrowing memory from the application processor and giving it back.
//
// Each of these is a reverse call: the caller holds no lock of a heap or descriptor.
#pragma once

#include <cstdint>

#include "supply/descriptor.h"

namespace ravix::hprt {

struct Loan {
  uint32_t request_flags = 0;  // as they were sent
  uint64_t vapps = 0;          // its address in the application
  uint64_t iova = 0;           // the key of its return; 0 when it was refused
};

// Asks for ordinary memory, or for protected memory once the PD has moved there.
[[nodiscard]] int borrow_pages(uint32_t request_flags, uint32_t length, Loan& loan);

// Borrows and maps memory of the kind that a heap is made of; test it with mapping_failed().
[[nodiscard]] uint32_t __ravix_sys_mmap2(mem_heap_desc& desc, uint32_t length);
[[nodiscard]] int mem_map_llc_heap(const mem_heap_desc& desc, uint32_t& address, uint32_t length);

// The mapping goes with the loan; the PD does not remove it itself. `flags` is only logged.
int __ravix_sys_munmap2(uint32_t address, uint32_t length, uint32_t flags);

}  // namespace ravix::hprt
