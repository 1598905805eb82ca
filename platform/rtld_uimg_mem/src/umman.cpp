// Whole pages straight from the island pool.
#include "base/log.h"
#include "kavo/memory.h"
#include "rtld_uimg_mem/island.h"

namespace ravix {
namespace {

// Stands in the log lines where a source file would, so these failures can be told from those of
// the two heaps.
constexpr char kSource[] = "rtld_umman";
constexpr int kLoaderClient = 1;

}  // namespace

// Gives the mapped address, or kMapFailed for every failure; the cause goes to the log alone.
uint32_t rtld_umman_mmap(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags,
                         int fd, uint32_t offset, void*) {
  kavo_mem_pool_t pool = 0;
  if (const int result = kavo_mem_pool_attach(KAVO_POOL_ISLAND, &pool)) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, kSource, __LINE__,
                 "Error: %s: kavo_mem_pool_attach to %s failed with %d", __func__, KAVO_POOL_ISLAND,
                 result);
    return kMapFailed;
  }
  // Widened through a signed type, so a negative offset keeps its value: 0xFFFFF000 becomes
  // 0xFFFFFFFFFFFFF000.
  const auto wide_offset = static_cast<uint64_t>(static_cast<int32_t>(offset));
  const uint64_t result = kavo_mem_mmap4(kLoaderClient, pool, nullptr, hint, length, protection,
                                         flags, fd, wide_offset, 0);
  // The call returns an address or an error code in the same number. Anything below one page, 0
  // included, is taken as an error and logged as such.
  if (result >= KAVO_PAGE_SIZE) return static_cast<uint32_t>(result);
  RAVIX_LOG_AT(ZAL_LOG_ERROR, kSource, __LINE__,
               "Error %d: %s: kavo_mem_mmap4 failed for pool 0x%x, addr 0x%p, len %zu, prot 0x%x, "
               "flags 0x%x, fd %d, offset 0x%llx",
               static_cast<int>(result), __func__, pool, hint, length, protection, flags, fd,
               wide_offset);
  return kMapFailed;
}

// The descriptor is ignored, so this behaves exactly as rtld_umman_mmap.
uint32_t rtld_umman_mmap2(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags,
                          int fd, uint32_t offset, void* context, uint32_t) {
  return rtld_umman_mmap(hint, length, protection, flags, fd, offset, context);
}

// The system's result is passed on unchanged, and the context and mapbases arguments are unused.
int rtld_umman_munmap(uint32_t address, uint32_t length, void*, const mapbases*) {
  return kavo_mem_munmap(dsp_pointer(address), length);
}

int rtld_umman_mprotect(uint32_t address, uint32_t length, uint32_t protection, void*) {
  return kavo_mem_mprotect(dsp_pointer(address), length, protection);
}

}  // namespace ravix
