// One engine heap: up to 255 sections of memory that its owner hands over, carved into blocks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/lock.h"
#include "engine/assertion.h"
#include "engine/bin_sizes.h"
#include "engine/block.h"
#include "exports/osal.h"
#include "ravix_heap/user_heap.h"

namespace ravix::hprt {

inline constexpr uint32_t MEM_HEAP_SECTIONS_MAX = 255;
inline constexpr uint32_t MAX_HEAP_INIT = 31;

struct mem_heap_section {
  uint32_t start_addr;   // of its first block; 0 while the slot is free
  uint32_t given_start;  // before alignment
  uint32_t size;
  Block* last_block;
  uint32_t num_used;  // bytes in used blocks, headers included
  // Added for one very large request. Blocks are not split here, so that no small allocation pins
  // the section after the large one has gone.
  bool whole_block;

  [[nodiscard]] Block* first_block() const { return dsp_pointer<Block>(start_addr); }
};

// A list of blocks, newest first.
struct Bin {
  dsp_ptr<Block> firstNode;
  uint32_t count;
};

struct FreeBins {
  std::array<Bin, MEMHEAP2_BIN_COUNT> bins;
  uint64_t summary;  // a bit for each group that has a non-empty bin
  std::array<uint64_t, MEMHEAP2_BIN_COUNT / kBinsPerGroup> groups;  // and one for each such bin
};

// Freed blocks that stay used as far as the rest of the heap knows, to be handed out as they are.
struct mem_objcache {
  static constexpr uint32_t kMaxBlockSize = 1024;

  std::array<Bin, kMaxBlockSize / kMinChunkSize> bins;
  uint32_t bytes;
  uint32_t limit;  // 0 while there is no cache
  uint32_t largest;

  [[nodiscard]] Bin& bin_for(uint32_t size) { return bins[size / kMinChunkSize - 1]; }
};

struct mem_heap_callbacks {
  // These two run with the heap's lock held.
  int (*low_heap)(mem_heap_type* heap);
  void (*shrink)(mem_heap_type* heap, uint32_t start, uint32_t size);  // takes over a section
  // The search is repeated once after this one.
  void (*allocation_failed)(mem_heap_type* heap, uint32_t size);
};

// Both are compared with the largest free block.
struct mem_heap_thresholds {
  uint32_t low_heap;         // below it, an allocation calls the low-heap callback
  uint32_t section_release;  // above it, a free releases the empty sections
};

enum class LeakMode : uint8_t { Off = 0, PerModule = 1, WholeProcess = 2 };

// Opened with the first module, so that it takes in all that modules ever allocate.
inline constexpr uint16_t kFirstMarker = 1;

struct DebugSettings {
  uint32_t caller_level;      // which frame counts as the caller
  uint32_t call_stack_depth;  // from 2 on, each allocation carries a call-stack record
  uint16_t marker;
  LeakMode leak_mode;
  uint32_t module_unloads;
  bool uaf_enabled;
  uint8_t uaf_index;  // the quarantine's entry << 1 | 1; 0 while not registered
  uaf_config uaf;

  [[nodiscard]] bool quarantined() const { return uaf_index & 1; }
};

// The latest frees, for whoever reads a dump. Each heap has its own, so that a free takes one lock.
struct FreeHistory {
  static constexpr size_t kLength = 1024;  // the oldest is overwritten

  struct Record {
    uint32_t block;
    kavo_thread_t thread;
    uint32_t caller;
    uint32_t size;
  };

  std::array<Record, kLength> records;
  uint32_t next;
  const void* last_released;  // also by a reallocation
};

struct TaskStatistics;

// All zeros until mem_init_heap. The heap's lock guards all that changes, except the atomics.
struct mem_heap_type {
  uint32_t magic_num;
  uint16_t magic_num_index;  // its slot in the table of heaps
  uint16_t magic_num_free;   // the keys of the check words
  uint16_t magic_num_used;
  uint16_t magic_num_aligned;

  bool locking;  // otherwise the owner serialises
  osal_crit_sect critical_section;

  Block* first_block;
  Block* next_block;  // where mem_find_free_block starts
  uint32_t total_blocks;
  uint32_t total_bytes;
  uint32_t used_bytes;
  uint32_t peak_used_bytes;
  uint32_t largest_request;
  uint32_t largest_free_block;  // may be low by the width of a bin

  mem_heap_callbacks callbacks;
  mem_heap_thresholds thresholds;
  bool low_heap_signalled;  // since the sections last changed

  uint16_t number_of_sections;
  bool may_have_empty_section;  // spares most frees the walk over the sections
  // While an allocation waits for growth, the newest section is kept until something is put in it.
  uint16_t last_added_section;
  uint64_t allocations_in_progress;
  // How many bytes of released sections the heap's collector keeps.
  std::atomic<uint64_t> recycle_min;
  std::atomic<uint64_t> recycle_max;

  DebugSettings debug;
  TaskStatistics* task_statistics;  // nullptr when none are kept
  uint16_t statistics_slot;

  mem_objcache cache;
  FreeBins free;
  std::array<mem_heap_section, MEM_HEAP_SECTIONS_MAX> sections;  // slot 0 is never released
  FreeHistory history;

  [[nodiscard]] mem_heap_section& section_of(const Block& block) {
    return sections[block.section_index];
  }
};

inline bool expect_osal(int result, int line = __builtin_LINE()) {
  return expect(result == OSAL_SUCCESS, "ret_value == OSAL_SUCCESS", line);
}

inline void mem_heap_enter_crit_sect(mem_heap_type* heap) {
  expect_osal(osal_enter_crit_sect(&heap->critical_section));
}

inline void mem_heap_leave_crit_sect(mem_heap_type* heap) {
  expect_osal(osal_exit_crit_sect(&heap->critical_section));
}

// Holds a heap's lock, which is recursive, until the scope ends.
class [[nodiscard]] HeapLock {
 public:
  explicit HeapLock(mem_heap_type& heap) : heap_(heap) {
    if (heap_.locking) mem_heap_enter_crit_sect(&heap_);
  }
  ~HeapLock() {
    if (heap_.locking) mem_heap_leave_crit_sect(&heap_);
  }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;

 private:
  mem_heap_type& heap_;
};

[[nodiscard]] inline DebugSettings debug_settings(mem_heap_type& heap) {
  HeapLock lock(heap);
  return heap.debug;
}

// Guards the table of heaps and the quarantine's entries. It is taken before any heap's lock.
extern RecursiveMutex global_lock;

// The magic that the heap in each slot of the table carries.
extern std::array<uint32_t, MAX_HEAP_INIT> magic_num;

[[nodiscard]] inline bool is_running(const mem_heap_type& heap) {
  return heap.magic_num != 0 && heap.magic_num_index < MAX_HEAP_INIT &&
         heap.magic_num == magic_num[heap.magic_num_index];
}

}  // namespace ravix::hprt
