/*
 * Changes a heap's callbacks, thresholds, object cache, and debugging and quarantine limits. Most
 * setters judge their arguments and hand the change to change_if, which makes it under the heap's
 * lock or refuses it. The cache is created and deleted by functions that lock for themselves, and
 * deleting it sends the cached blocks through deallocate. mem_heap_set_uaf_config calls the single
 * setters in turn, so the lock is released between its steps and a free may see some of the new
 * limits before the others.
 */
#include "engine/settings.h"

#include "engine/bins.h"
#include "engine/internal.h"

namespace ravix::hprt {
namespace {

constexpr mem_heap_thresholds kDefaultThresholds{64 * kKiB, 256 * kKiB};
constexpr uint32_t kMaxCacheLimit = 100 * kMiB;

template <typename Change>
int change_if(mem_heap_type* heap, bool acceptable, Change change) {
  // The caller works out `acceptable` before the NULL test and before the lock, so it must not
  // depend on the heap's fields.
  if (!heap || !acceptable) return kRefused;
  HeapLock lock(*heap);
  change();
  return kAccepted;
}

template <typename T>
void set_unless_zero(T& field, T value) {
  if (value) field = value;
}

}  // namespace

int mem_heap_register_callbacks(mem_heap_type* heap, const mem_heap_callbacks* callbacks) {
  return change_if(heap, callbacks, [&] {
    set_unless_zero(heap->callbacks.low_heap, callbacks->low_heap);
    set_unless_zero(heap->callbacks.shrink, callbacks->shrink);
    set_unless_zero(heap->callbacks.allocation_failed, callbacks->allocation_failed);
    // Both marks are filled in together, and only while the low mark is 0, so thresholds set
    // earlier survive.
    if (heap->thresholds.low_heap == 0) heap->thresholds = kDefaultThresholds;
  });
}

int mem_heap_set_thresholds(mem_heap_type* heap, const mem_heap_thresholds* thresholds) {
  return change_if(heap, thresholds && thresholds->low_heap && thresholds->section_release,
                   [&] { heap->thresholds = *thresholds; });
}

int hprt_set_recycle_thresholds(mem_heap_type* heap, uint64_t min, uint64_t max) {
  // The collector reads them without the lock, and so never finds the minimum above the maximum.
  return change_if(heap, min <= max, [&] {
    // Going from 100 and 200 to 10 and 50 passes through a minimum of 0. Storing the maximum of 50
    // first would leave it below the old minimum of 100 for a moment.
    heap->recycle_min = 0;
    heap->recycle_max = max;
    heap->recycle_min = min;
  });
}

int mem_objcache_create(mem_heap_type* heap, uint32_t limit, uint32_t largest) {
  if (!heap || limit > kMaxCacheLimit || largest > mem_objcache::kMaxBlockSize) return kRefused;
  HeapLock lock(*heap);
  // An existing cache has to be deleted before it can get new limits.
  if (heap->cache.limit != 0 || heap->cache.largest != 0) return kRefused;
  heap->cache.limit = limit;
  heap->cache.largest = largest;
  return kAccepted;
}

int mem_objcache_delete(mem_heap_type* heap) {
  if (!heap) return kRefused;
  HeapLock lock(*heap);
  const uint32_t largest = heap->cache.largest;
  if (heap->cache.limit == 0 || largest == 0) return kRefused;
  // The limits go to 0 before any block is freed. Otherwise cache_wants could accept the blocks
  // again and the loop below might not end. `largest` keeps the old bound for that loop.
  heap->cache.limit = heap->cache.largest = 0;

  for (uint32_t size = kMinChunkSize; size <= largest; size += kMinChunkSize) {
    while (Block* block = findNRemoveFreeBlockInObjCacheBINs(*heap, size)) {
      // deallocate accepts only a block that is sealed as used.
      seal_used(*heap, *block);
      deallocate(*heap, block->data(), HPRT_THIS_FRAME());
    }
  }
  return kAccepted;
}

int mem_heap_set_caller_level(mem_heap_type* heap, uint32_t level) {
  return change_if(heap, true, [&] { heap->debug.caller_level = level; });
}

int hprt_set_call_stack_num(mem_heap_type* heap, uint32_t depth) {
  return change_if(heap, true, [&] { heap->debug.call_stack_depth = depth; });
}

int hprt_enable_leak_detect(mem_heap_type* heap, uint32_t mode) {
  const bool known = mode == static_cast<uint32_t>(LeakMode::PerModule) ||
                     mode == static_cast<uint32_t>(LeakMode::WholeProcess);
  return change_if(heap, known, [&] { heap->debug.leak_mode = static_cast<LeakMode>(mode); });
}

uint16_t hprt_heap_set_instance_num(mem_heap_type* heap) {
  if (!heap) return 0;
  HeapLock lock(*heap);
  return ++heap->debug.marker;
}

int mem_heap_enable_uaf(mem_heap_type* heap, uint32_t on) {
  // Only the lowest bit counts, so 1 and 3 allow the quarantine and 2 does not.
  return change_if(heap, true, [&] { heap->debug.uaf_enabled = on & 1; });
}

int mem_heap_set_uaf_size_lim(mem_heap_type* heap, uint32_t bytes) {
  return change_if(heap, bytes != 0, [&] { heap->debug.uaf.qsizelim = bytes; });
}

int mem_heap_set_uaf_len_lim(mem_heap_type* heap, uint32_t blocks) {
  return change_if(heap, blocks != 0, [&] { heap->debug.uaf.qlenlim = blocks; });
}

int mem_heap_set_uaf_trigger_len(mem_heap_type* heap, uint32_t blocks) {
  return change_if(heap, blocks != 0, [&] { heap->debug.uaf.qtrilen = blocks; });
}

int mem_heap_set_uaf_trigger_periodic(mem_heap_type* heap, uint32_t microseconds) {
  return change_if(heap, microseconds != 0, [&] {
    heap->debug.uaf.qtritime = microseconds;
    // Zero turns off the trigger by length, a value that mem_heap_set_uaf_trigger_len itself
    // refuses.
    heap->debug.uaf.qtrilen = 0;
  });
}

int mem_heap_set_uaf_block_size_lim(mem_heap_type* heap, uint32_t min, uint32_t max) {
  // A minimum of 64 with a maximum of 0 changes just the minimum, while 64 with 32, or 0 with 0,
  // is refused. The two are compared with each other, not with the limits already stored.
  return change_if(heap, max != 0 ? min <= max : min != 0, [&] {
    set_unless_zero(heap->debug.uaf.blkszmin, min);
    set_unless_zero(heap->debug.uaf.blkszmax, max);
  });
}

int mem_heap_set_uaf_config(mem_heap_type* heap, const uaf_config* config) {
  if (!config) return kRefused;
  int result = mem_heap_set_uaf_size_lim(heap, config->qsizelim);
  // Combining the results with |= lets every setter run even after a refusal, and one kRefused is
  // enough to make the result non-zero.
  result |= mem_heap_set_uaf_block_size_lim(heap, config->blkszmin, config->blkszmax);
  result |= mem_heap_set_uaf_len_lim(heap, config->qlenlim);
  result |= mem_heap_set_uaf_trigger_len(heap, config->qtrilen);
  // The period goes last because accepting it clears qtrilen. When a record has both triggers, the
  // period wins.
  return result | mem_heap_set_uaf_trigger_periodic(heap, config->qtritime);
}

}  // namespace ravix::hprt
