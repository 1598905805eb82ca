// A heap in last-level-cache memory, borrowed on first use. Its blocks go back through free() or
// userHeap_free().
#pragma once

#include <cstddef>

namespace ravix {

void* malloc_llc(size_t size);
void* calloc_llc(size_t count, size_t size);
// Unlike the other heaps' reallocations, a size of 0 frees the block.
void* realloc_llc(void* block, size_t size);
void* memalign_llc(size_t alignment, size_t size);

}  // namespace ravix
