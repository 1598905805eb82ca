// Which pages are the LLC heap's, so that a free can tell its blocks from others.
#pragma once

#include <cstdint>

#include "supply/descriptor.h"

namespace ravix::hprt {

// Called for each LLC mapping when it is made, and before it goes back.
[[nodiscard]] int record_llc_pages(uint64_t iova, uint32_t length);
void forget_llc_pages(uint32_t address);

[[nodiscard]] bool is_in_llc_pages(const void* pointer);

// Most PDs never start the LLC heap, and their frees pay one load for it.
[[nodiscard]] inline bool addr_in_mem_pages_list(const void* pointer) {
  return lHeap.start.is_open() && pointer && is_in_llc_pages(pointer);
}

}  // namespace ravix::hprt
