// How much of a heap each thread holds. Only the first four heaps keep count by themselves.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/heap.h"
#include "kavo/thread.h"

namespace ravix::hprt {

struct TaskStatistics {
  uint32_t current_bytes;
  uint32_t peak_bytes;
  kavo_thread_t thread;
  char name[KAVO_THREAD_NAME_SIZE];
};
static_assert(sizeof(TaskStatistics) == 28);

// Entry 0 stands for no thread.
inline constexpr uint32_t kTaskEntries = 256;

// For a heap that is starting, with global_lock held, and for one that is being torn down.
void attach_statistics(mem_heap_type& heap);
void detach_statistics(mem_heap_type& heap);

// The calling thread's entry in a heap that has a table; 0 when all are given out.
[[nodiscard]] uint16_t own_statistics_entry(mem_heap_type& heap);

// nullptr when the block is nobody's.
[[nodiscard]] inline TaskStatistics* statistics_of(mem_heap_type& heap, const Block& block) {
  const uint16_t entry = block.owner.stats_entry;
  if (!heap.task_statistics || entry == 0 || entry >= kTaskEntries) return nullptr;
  return &heap.task_statistics[entry];
}

enum class Usage {
  Allocated,  // by the calling thread, which becomes the block's owner
  Released,
  Restored,  // to the owner that the block has
};

// Adds a used block's size to a thread's count or takes it off, under the heap's lock.
inline void memheap_updatestats(mem_heap_type& heap, Block& block, Usage usage) {
  if (usage == Usage::Allocated) {
    block.owner.stats_entry = heap.task_statistics ? own_statistics_entry(heap) : 0;
  }
  TaskStatistics* task = statistics_of(heap, block);
  if (!task) return;
  if (usage == Usage::Released) {
    task->current_bytes -= block.used_size();
    return;
  }
  task->current_bytes += block.used_size();
  if (usage == Usage::Allocated) task->peak_bytes = std::max(task->peak_bytes, task->current_bytes);
}

enum class StatisticsResult { Ok = 0, NoMemory = 1, BadArgument = 2, NoKey = 4 };

// Makes sure that the heap has a table, from the general heap if need be.
StatisticsResult memheap_collect_heap_statistics(mem_heap_type* heap);
StatisticsResult memheap_get_task_name(mem_heap_type* heap, kavo_thread_t thread,
                                       const char** name);

}  // namespace ravix::hprt
