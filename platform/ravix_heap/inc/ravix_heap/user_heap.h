// The user heap, which serves the modules, and the controls that the shell has over it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravix {

// What the runtime linker binds a module's malloc and its kin to. Blocks are aligned to 16 bytes.
// A size of 0 gets NULL, and reallocating to 0 keeps the block.
extern "C" {
void* userHeap_malloc(size_t size);
void* userHeap_calloc(size_t count, size_t size);
void* userHeap_realloc(void* block, size_t size);
void* userHeap_memalign(size_t alignment, size_t size);
int userHeap_posix_memalign(void** block, size_t alignment, size_t size);
void userHeap_free(void* block);
}

namespace hprt {
struct mem_heap_type;
}

struct HeapPointers {
  hprt::mem_heap_type* user = nullptr;
  hprt::mem_heap_type* framework = nullptr;
  hprt::mem_heap_type* general = nullptr;
};

// Starts the heaps if need be; stores nothing when that fails.
void get_heap_ptr(HeapPointers* heaps);

// The use-after-free quarantine's limits, as they stand in the process attributes.
struct uaf_config {
  uint32_t qsizelim;  // bytes kept
  uint32_t blkszmax;  // largest block kept
  uint32_t blkszmin;  // smallest block kept
  uint32_t qlenlim;   // blocks kept
  uint32_t qtrilen;   // verify after this many blocks
  uint32_t qtritime;  // or after this many microseconds
};
static_assert(sizeof(uaf_config) == 24);

// The debug switches. Each gives 0, or 1 when its argument was refused in whole or in part.
int set_heap_caller_level(uint32_t level);
int set_call_stack_num(uint32_t depth);
int set_heap_uaf_config(const uaf_config* config);
int enable_heap_uaf(uint32_t on);
int set_leak_detect(uint32_t mode);  // 1 for each module, 2 for the whole process

// With `report` 0, makes sure that a first marker is open; otherwise reports that instance's leaks.
uint16_t ravix_user_heap_set_marker(uint32_t report, uint16_t instance);

// Writes a module's leak report: phase 0 just before it is unloaded, phase 1 just after. The three
// words start as 0 and carry what the first phase found to the second.
void ravix_user_heap_get_block_info(uint32_t phase, const char* library, uint32_t* start,
                                    uint32_t* end, uint32_t* count);

// Makes a range one more section of the user heap. OMN_ERR_LIMIT when that has no slot left.
int add_user_heap(uint32_t address, uint32_t size);

}  // namespace ravix
