/*
 * Gives threads numbered entries in a heap's table of byte counts and keeps a thread's number in
 * thread-local storage, so that later allocations need just one lookup. attach_statistics hands a
 * starting heap a static record, which holds key, numbering and table together, until the records
 * run out. A heap without a table can get one from the general heap through
 * memheap_collect_heap_statistics, but still takes its entry numbers from the record of its slot.
 */
#include "engine/statistics.h"

#include <array>
#include <atomic>
#include <utility>

#include "base/heap.h"

namespace ravix::hprt {
namespace {

constexpr uint32_t kRecordCount = 4;
constexpr uint32_t kThreadIdMask = 0xfff;
constexpr uint32_t kMappedThreads = 1024;

// What has gone wrong with a record, for whoever reads a dump.
constexpr uint32_t kKeyFailed = 1;
constexpr uint32_t kStoreFailed = 2;
constexpr uint32_t kThreadWithoutEntry = 4;

// Later heaps share the numbering of record 0 under locks of their own, hence the atomics.
struct Record {
  std::atomic<uint32_t> flags;
  bool has_key;
  int key;  // a thread's value is its entry
  std::atomic<uint16_t> entries_given;
  std::array<std::atomic<uint16_t>, kMappedThreads> thread_map;  // by the low bits of the id
  std::array<TaskStatistics, kTaskEntries> table;

  // The id is cut to its low 12 bits, so 0x1005 lands on index 5. An index from 1024 to 4095 has
  // no place in the map: such a thread can get an entry, but its name cannot be looked up.
  [[nodiscard]] std::atomic<uint16_t>* mapped_entry(kavo_thread_t thread) {
    const uint32_t index = thread & kThreadIdMask;
    return index < kMappedThreads ? &thread_map[index] : nullptr;
  }

  // Numbers run from 1 to 255. A failed exchange reloads `given`, so two threads cannot take the
  // same number, and the counter stops at 255 instead of running past the table.
  [[nodiscard]] uint16_t new_entry() {
    uint16_t given = entries_given;
    while (given < kTaskEntries - 1) {
      if (entries_given.compare_exchange_weak(given, given + 1)) return given + 1;
    }
    return 0;
  }
};

constinit std::array<Record, kRecordCount> records{};
constinit uint8_t records_taken;  // guarded by global_lock; they are never returned

[[gnu::noinline]] uint16_t enrol_thread(Record& record, TaskStatistics* table) {
  if (!(record.flags & kThreadWithoutEntry)) record.flags |= kThreadWithoutEntry;
  const kavo_thread_t thread = kavo_thread_get_id();
  std::atomic<uint16_t>* mapped = record.mapped_entry(thread);
  // A thread whose low id bits were mapped before takes over that entry with its counts, since
  // blocks still in use may carry the number.
  uint16_t entry = mapped ? mapped->load() : 0;
  if (entry == 0) entry = record.new_entry();
  if (entry == 0) return 0;

  // The store comes before the table and the map are written, so a failure leaves neither of them
  // naming this thread.
  if (kavo_tls_set_specific(record.key, dsp_pointer(entry)) != KAVO_EOK) {
    record.flags |= kStoreFailed;
    return 0;
  }
  kavo_thread_get_name(table[entry].name, sizeof(table[entry].name));
  table[entry].thread = thread;
  if (mapped) *mapped = entry;
  return entry;
}

}  // namespace

void attach_statistics(mem_heap_type& heap) {
  if (records_taken == kRecordCount) return;
  heap.statistics_slot = records_taken++;
  Record& record = records[heap.statistics_slot];
  record.has_key = kavo_tls_create_key(&record.key, nullptr) == KAVO_EOK;
  if (record.has_key) {
    heap.task_statistics = record.table.data();
  } else {
    record.flags |= kKeyFailed;
  }
}

void detach_statistics(mem_heap_type& heap) {
  // A record's table is static and must not reach free; it stays attached.
  if (heap.task_statistics == records[heap.statistics_slot].table.data()) return;
  if (heap.task_statistics) free(std::exchange(heap.task_statistics, nullptr));
}

uint16_t own_statistics_entry(mem_heap_type& heap) {
  Record& record = records[heap.statistics_slot];
  const auto entry = reinterpret_cast<uintptr_t>(kavo_tls_get_specific(record.key));
  // A thread that got no entry has 0 stored and so comes back to enrol_thread at its next
  // allocation.
  return entry != 0 ? entry : enrol_thread(record, heap.task_statistics);
}

StatisticsResult memheap_collect_heap_statistics(mem_heap_type* heap) {
  if (!heap) return StatisticsResult::BadArgument;
  if (heap->task_statistics) return StatisticsResult::Ok;
  if (!records[heap->statistics_slot].has_key) return StatisticsResult::NoKey;

  auto table = malloc_make_array<TaskStatistics>(kTaskEntries);
  if (!table) return StatisticsResult::NoMemory;
  // The lock covers just the pointer, which memheap_updatestats reads under the same lock. From
  // here the heap owns the table, and detach_statistics frees it.
  HeapLock lock(*heap);
  heap->task_statistics = table.release();
  return StatisticsResult::Ok;
}

StatisticsResult memheap_get_task_name(mem_heap_type* heap, kavo_thread_t thread,
                                       const char** name) {
  if (!heap || !heap->task_statistics || !name) return StatisticsResult::BadArgument;
  // A mapped thread that has not enrolled reads 0 and gets the name in row 0, which enrol_thread
  // does not write.
  const std::atomic<uint16_t>* entry = records[heap->statistics_slot].mapped_entry(thread);
  if (!entry) return StatisticsResult::BadArgument;
  *name = heap->task_statistics[*entry].name;
  return StatisticsResult::Ok;
}

}  // namespace ravix::hprt
