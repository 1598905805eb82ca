// The island code heap: executable, and writable only through an alias that goes once it is sealed.
#include "base/arithmetic.h"
#include "base/lock.h"
#include "base/log.h"
#include "blocks.h"
#include "region.h"
#include "rtld_uimg_mem/island.h"

namespace ravix {
namespace {

// Its lines are told from the data heap's by this name.
constexpr char kSource[] = "rtld_uimg_mem_rx";
constexpr uint32_t kHeapSize = 96 * kKiB;

// `unsealed` counts successful allocations less seal calls, and decides how long the alias stays
// mapped.
constinit struct {
  Mutex mutex;  // over all the rest: modules are placed outside the linker's lock
  island::Blocks blocks{kSource, "rx", "RXHEAP"};
  island::Region code;
  island::Region alias;
  int unsealed = 0;
  bool alias_mapped = false;
  bool started = false;
} heap;

void rtld_uimg_mem_init_cleanup() {
  RAVIX_LOG_AT(ZAL_LOG_ERROR, kSource, __LINE__, "init failed rx %x rw %x pa %x", heap.code.address,
               heap.alias.address, heap.code.physical);
  heap.alias.destroy();
  heap.code.destroy();
}

// A failed start deletes both regions, so the next allocation tries again from nothing. The block
// list comes last in the chain, so a failed attempt leaves no record behind in it.
bool ensure_started() {
  if (heap.started) return true;
  heap.started =
      heap.code.create({kSource, "rx", "rx", kHeapSize, KAVO_REGION_MAPPED,
                        KAVO_PERM_READ | KAVO_PERM_EXECUTE}) &&
      heap.alias.create({kSource, "rx", "rw", kHeapSize, KAVO_REGION_VA_ONLY, KAVO_PERM_NONE}) &&
      heap.blocks.start(heap.code.address, kHeapSize);
  if (heap.started) return true;
  rtld_uimg_mem_init_cleanup();
  RAVIX_LOG_AT(ZAL_LOG_ERROR, kSource, __LINE__, "umalloc rx_init failed");
  return false;
}

// The alias region only reserves addresses; this puts the code's physical pages behind them. One
// mapping covers the whole heap, so later blocks share it until the last seal removes it.
bool ensure_alias_mapped() {
  heap.alias_mapped =
      heap.alias_mapped ||
      kavo_mapping_create(heap.alias.address, heap.code.physical, kHeapSize, KAVO_CACHE_WRITEBACK,
                          KAVO_PERM_READ | KAVO_PERM_WRITE) == KAVO_EOK;
  return heap.alias_mapped;
}

}  // namespace

int rtld_uimg_mem_rx_malloc(uint32_t size, uint32_t* address, uint32_t* alias) {
  ScopedLock lock(heap.mutex);
  const uint32_t block = ensure_started() ? heap.blocks.allocate(size) : 0;
  if (block == 0) return 1;
  if (!ensure_alias_mapped()) {
    // Without an alias the block could not be filled, so it goes back to the heap.
    heap.blocks.free(block);
    RAVIX_LOG_AT(ZAL_LOG_ERROR, kSource, __LINE__, "umalloc failed to create rx mapping");
    return 1;
  }
  // Each block handed out waits for one seal call. Its alias has the same offset as its code: a
  // block at code base + 12 is written at alias base + 12.
  ++heap.unsealed;
  *address = block;
  *alias = heap.alias.address + (block - heap.code.address);
  heap.blocks.log_lists();
  return 0;
}

void rtld_uimg_mem_rx_free(uint32_t address) {
  ScopedLock lock(heap.mutex);
  heap.blocks.free(address);
}

int rtld_uimg_mem_rx_mprotect(uint32_t, uint32_t, uint32_t) {
  ScopedLock lock(heap.mutex);
  // Bytes written through the write-back alias may still sit in the data cache. They must reach
  // memory while the alias is mapped, before the code address fetches them.
  kavo_mem_cache_clean(heap.alias.address, kHeapSize, KAVO_CACHE_CLEAN, KAVO_DCACHE);
  // With two blocks out, the first call leaves 1 and the alias stays; the second leaves 0 and it
  // goes. The test keeps surplus calls from taking the count below zero.
  if (heap.unsealed > 0) --heap.unsealed;
  if (heap.alias_mapped && heap.unsealed == 0) {
    kavo_mapping_remove(heap.alias.address, heap.code.physical, kHeapSize);
    heap.alias_mapped = false;
  }
  // Comes after the clean, so that instructions fetched from now on are the new bytes and not
  // stale ones.
  kavo_mem_cache_clean(heap.code.address, kHeapSize, KAVO_CACHE_INVALIDATE, KAVO_ICACHE);
  return 0;
}

void rtld_uimg_mem_rx_walk() {
  ScopedLock lock(heap.mutex);
  heap.blocks.log_lists();
}

}  // namespace ravix
