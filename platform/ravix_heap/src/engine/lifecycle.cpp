// Starting and tearing down heaps, the table that knows them, and their locks.
#include <cstring>
#include <new>
#include <numeric>

#include "base/log.h"
#include "engine/checks.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/settings.h"
#include "engine/statistics.h"

namespace ravix::hprt {

// Constant initialisation makes the lock and the tables usable before any dynamic initialiser
// runs.
constinit RecursiveMutex global_lock;
constinit std::array<uint32_t, MAX_HEAP_INIT> magic_num{};

namespace {

// Holds one block however the region is aligned.
constexpr uint32_t kMinRegionSize = 2 * kMinChunkSize - 1;
constexpr uaf_config kDefaultUafConfig{.qlenlim = 255, .qtrilen = 32};

// The table of heaps, guarded by global_lock. The first `magic_num_index` places of the stack are
// spent; the others hold the free slots.
constinit std::array<mem_heap_type*, MAX_HEAP_INIT> heap_ptr_table{};
constinit uint16_t magic_num_index;
// Holds 0 to 30 in order at first, so the first heap gets slot 0.
constinit auto magic_num_index_array = [] {
  std::array<uint16_t, MAX_HEAP_INIT> slots{};
  std::iota(slots.begin(), slots.end(), 0);
  return slots;
}();

// Needs global_lock and a free slot, which the caller has checked. Slots are reused last in, first
// out: with 0, 1 and 2 taken, returning 1 stores it at place 2, and the next heap gets it.
void take_slot(mem_heap_type& heap) {
  const uint16_t slot = magic_num_index_array[magic_num_index++];
  heap_ptr_table[slot] = &heap;
  heap.magic_num_index = slot;
  heap.magic_num = magic_num[slot] = kHeapMagic;
  heap.magic_num_free = heap.magic_num_used = heap.magic_num_aligned = kBlockMagic;
}

// A heap that was never started carries index 0. Comparing the table's pointer keeps it from
// giving away the slot of another heap.
void return_slot(const mem_heap_type& heap) {
  const uint16_t slot = heap.magic_num_index;
  // A teardown that was refused for blocks in use has returned the slot already.
  if (slot >= MAX_HEAP_INIT || heap_ptr_table[slot] != &heap) return;
  heap_ptr_table[slot] = nullptr;
  magic_num_index_array[--magic_num_index] = slot;
}

}  // namespace

void mem_init_heap(mem_heap_type* heap, void* region, uint32_t size,
                   AllocationFailedFn on_failure) {
  if (!expect(heap, "heap_ptr")) return;
  // Held to the end, so that two threads can neither start the same heap twice nor take the same
  // slot.
  ScopedLock lock(global_lock);
  if (!expect(magic_num_index < MAX_HEAP_INIT, "magic_num_index < MAX_HEAP_INIT")) return;
  if (is_running(*heap)) return;

  // Wipes every field, so it must follow the test for a running heap. A start refused below leaves
  // the heap zeroed, with no slot spent.
  new (heap) mem_heap_type();
  // The lock is created last, once the arguments have passed. A region of 31 bytes is enough: at
  // worst 15 go to alignment, and 16 remain for a block.
  if (!expect(region, "heap_mem_ptr") || !expect(size != 0, "heap_mem_size") ||
      !expect(size >= kMinRegionSize, "heap_mem_size >= (2*kMinChunkSize-1)") ||
      !expect_osal(osal_init_crit_sect(&heap->critical_section))) {
    return;
  }
  mem_heap_init_lock_free_fns(heap);
  // Sets the keys, which must be in place before any header is sealed.
  take_slot(*heap);
  if (!open_section(*heap, 0, region, size)) return;

  heap->first_block = heap->next_block = heap->sections[0].first_block();
  // The whole section is one free block at this point.
  heap->largest_free_block = heap->total_bytes;
  heap->callbacks.allocation_failed = on_failure;
  heap->debug.uaf = kDefaultUafConfig;
  attach_statistics(*heap);
}

void mem_deinit_heap(mem_heap_type* heap) {
  if (!expect(heap, "heap_ptr")) return;
  // If this fails, the heap keeps its slot and its statistics.
  if (heap->debug.quarantined() && !leave_quarantine(*heap)) return;
  {
    ScopedLock lock(global_lock);
    return_slot(*heap);
  }
  detach_statistics(*heap);
  if (heap->used_bytes != 0) {
    RAVIX_LOG(ZAL_LOG_FATAL, "Heap 0x%x Deinit Unsuccessful, used bytes is %d", heap,
              heap->used_bytes);
    // The lock and the blocks stay as they are, so the teardown can be tried again once the blocks
    // are freed.
    return;
  }
  // Zeroing the magic number makes is_running() false, so the same memory can be started again.
  if (expect_osal(osal_delete_crit_sect(&heap->critical_section))) new (heap) mem_heap_type();
}

void mem_heap_init_lock_free_fns(mem_heap_type* heap) { heap->locking = true; }

// HeapLock reads this flag both on entry and on exit, so it must not change while one is held, or
// the lock would be left unbalanced.
int mem_heap_set_no_lock(mem_heap_type* heap) {
  heap->locking = false;
  return 1;
}

int mem_heap_set_int_lock(mem_heap_type*) { return 0; }
int mem_heap_set_task_lock(mem_heap_type*) { return 0; }
int mem_heap_set_crit_sect(mem_heap_type*) { return 0; }

// Any other size leaves `out` untouched.
void mem_heap_get_random_num(void* out, uint32_t size) {
  if (size == sizeof(kBlockMagic)) memcpy(out, &kBlockMagic, size);
  if (size == sizeof(kHeapMagic)) memcpy(out, &kHeapMagic, size);
}

}  // namespace ravix::hprt
