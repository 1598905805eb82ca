// The island data heap: one region that is always readable and writable.
#include "base/arithmetic.h"
#include "base/lock.h"
#include "base/log.h"
#include "blocks.h"
#include "region.h"
#include "rtld_uimg_mem/island.h"

namespace ravix {
namespace {

// Its lines are told from the code heap's by this name.
constexpr char kSource[] = "rtld_uimg_mem_user_rw";
constexpr uint32_t kHeapSize = 140 * kKiB;
constexpr uint32_t kReadWrite = KAVO_PERM_READ | KAVO_PERM_WRITE;

// Unlike the code heap there is no alias and no count of unsealed blocks, as the region is mapped
// for writing from the start.
constinit struct {
  Mutex mutex;  // over all the rest
  island::Blocks blocks{kSource, "rw", "RWHEAP"};
  island::Region data;
  bool started = false;
} heap;

void rtld_uimg_mem_init_cleanup() {
  RAVIX_LOG_AT(ZAL_LOG_ERROR, kSource, __LINE__, "init failed rw %x pa %x", heap.data.address,
               heap.data.physical);
  heap.data.destroy();
}

// Runs under the caller's lock, on the first allocation. A failure deletes the region and leaves
// `started` false, so the next allocation tries again.
bool ensure_started() {
  if (heap.started) return true;
  heap.started =
      heap.data.create({kSource, "rw", "rw", kHeapSize, KAVO_REGION_MAPPED, kReadWrite}) &&
      heap.blocks.start(heap.data.address, kHeapSize);
  if (heap.started) return true;
  rtld_uimg_mem_init_cleanup();
  RAVIX_LOG_AT(ZAL_LOG_ERROR, kSource, __LINE__, "umalloc rw_init failed");
  return false;
}

}  // namespace

int rtld_uimg_mem_rw_malloc(uint32_t size, uint32_t* address, uint32_t* write_address) {
  ScopedLock lock(heap.mutex);
  const uint32_t block = ensure_started() ? heap.blocks.allocate(size) : 0;
  // Block address 0 covers both a heap that did not start and a refused request; the outputs are
  // then left as they were.
  if (block == 0) return 1;
  *address = *write_address = block;
  heap.blocks.log_lists();
  return 0;
}

void rtld_uimg_mem_rw_free(uint32_t address) {
  ScopedLock lock(heap.mutex);
  heap.blocks.free(address);
}

// Takes no lock because it reads no heap state. Both bits must be present: read alone gives -1,
// read with write gives 0.
int rtld_uimg_mem_rw_mprotect(uint32_t, uint32_t, uint32_t protection) {
  return (protection & kReadWrite) == kReadWrite ? 0 : -1;
}

void rtld_uimg_mem_rw_walk() {
  ScopedLock lock(heap.mutex);
  heap.blocks.log_lists();
}

}  // namespace ravix
