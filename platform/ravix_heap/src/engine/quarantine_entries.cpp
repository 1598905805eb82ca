// Which heap has which entry of the use-after-free quarantine.
#include <bit>

#include "engine/assertion.h"
#include "engine/quarantine.h"
#include "engine/settings.h"

namespace ravix::hprt {
namespace {

// Both guarded by global_lock.
constinit uint32_t uaf_heap_cnt;
// Bit n is set while entry n belongs to a heap.
constinit uint32_t taken_entries;

void set_uaf_index(mem_heap_type& heap, uint8_t uaf_index) {
  HeapLock lock(heap);
  heap.debug.uaf_index = uaf_index;
}

}  // namespace

int mem_enable_uaf(mem_heap_type* heap) {
  if (!heap || !debug_settings(*heap).uaf_enabled) return kRefused;
  ScopedLock lock(global_lock);
  uaf_heap_cnt = uaf_get_max_heap_cnt();
  if (!expect(is_running(*heap),
              "(heap_ptr->magic_num) && "
              "(heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index])")) {
    return kRefused;
  }
  if (heap->debug.quarantined()) return kAlreadyRegistered;

  // This finds the lowest clear bit. With entries 0, 1 and 3 taken (binary 1011) it gives 2.
  const uint32_t entry = std::countr_one(taken_entries);
  if (entry >= uaf_heap_cnt) return kRefused;
  taken_entries |= 1u << entry;
  // No free may offer the quarantine a block before the entry is ready for it.
  HeapLock heap_lock(*heap);
  // The low bit marks the index as set, so entry 0 is stored as 1 and differs from the 0 of an
  // unregistered heap. Entry 2 is stored as 5, and leave_quarantine shifts it back.
  heap->debug.uaf_index = entry << 1 | 1;
  return uaf_add_heap(heap) != 0 ? kAccepted : kRefused;
}

bool leave_quarantine(mem_heap_type& heap) {
  ScopedLock lock(global_lock);
  if (!expect(uaf_heap_cnt != 0, "uaf_heap_cnt") ||
      !expect(is_running(heap),
              "((heap_ptr->magic_num) && "
              "(heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]))")) {
    return false;
  }
  const uint32_t entry = [&] {
    // The entry's bit in taken_entries stays set while global_lock is given up here, so no other
    // heap can be handed the entry during the wait.
    ScopedUnlock unlock(global_lock);
    return uaf_remove_heap(&heap);
  }();
  if (!expect(entry < uaf_heap_cnt && entry == heap.debug.uaf_index >> 1u,
              "id < uaf_heap_cnt && (id == heap_ptr->uaf_index)")) {
    return false;
  }
  taken_entries &= ~(1u << entry);
  // A free reads the index under the heap's lock, so it is cleared under that lock too.
  set_uaf_index(heap, 0);
  return true;
}

}  // namespace ravix::hprt
