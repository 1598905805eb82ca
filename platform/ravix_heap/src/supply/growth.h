// How a heap gains sections, and where the released ones go.
#pragma once

#include <cstdint>
#include <optional>

#include "supply/descriptor.h"

namespace ravix::hprt {

// The growth on behalf of one allocation, which tries again after each step.
class Growth {
 public:
  Growth(mem_heap_desc& desc, const char* entry, uint64_t bytes)
      : desc_(desc), entry_(entry), bytes_(bytes) {}
  ~Growth();
  Growth(const Growth&) = delete;
  Growth& operator=(const Growth&) = delete;

  // False when the allocation is to fail. One that growth never helps stops the PD.
  [[nodiscard]] bool step();

 private:
  mem_heap_desc& desc_;
  const char* entry_;
  uint64_t bytes_;
  uint32_t steps_ = 0;
  bool counted_ = false;  // in the engine's allocations in progress
};

enum class Grown { Nothing, Added, ByAnotherThread };

// Adds a section of at least `request` bytes: a released one if one fits, else a new one. Only one
// thread at a time borrows for a heap; the others wait for it. `flags` are the engine's.
[[nodiscard]] int __grow_heap(mem_heap_desc& desc, uint32_t request, uint32_t flags, Grown& grown);

// Adds memory that the caller has mapped itself. OMN_ERR_LIMIT when the heap has no slot left.
[[nodiscard]] int add_given_section(mem_heap_desc& desc, uint32_t address, uint32_t size);

// The size of the next section for a heap that has `sections`; empty if that exceeds 32 bits.
[[nodiscard]] std::optional<uint32_t> next_section_size(const mem_heap_desc& desc, uint32_t request,
                                                        uint32_t sections);

// The engine's shrink callback.
void shrink_heap(mem_heap_type* engine, uint32_t start, uint32_t size);

}  // namespace ravix::hprt
