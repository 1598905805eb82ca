// The cache operations themselves, and the platform library that times them.
#include "ravix_invoke/cache.h"

#include "base/arithmetic.h"
#include "base/error.h"
#include "mapping_set.h"
#include "perf/perf.h"
#include "platform_libs/libraries.h"
#include "ravix_process/drivers.h"
#include "secure.h"

namespace ravix {
namespace {

constinit PerfHandle perf_flush;
constinit PerfHandle perf_invalidate;
constinit PerfHandle perf_commit;
constinit PerfHandle perf_ro_invalidate;
constinit PerfHandle perf_flush_all;

constexpr uint8_t kCacheWritebackNonShared = 0;

bool is_maintained(const mem_page& page) {
  return page.cache_attr == KAVO_CACHE_WRITEBACK || page.cache_attr == kCacheWritebackNonShared;
}

bool is_marked(AddressRange range) { return range.start != 0 && range.end != 0; }

int check_marks(AddressRange range) {
  if (!fits_u32(range.start) || !fits_u32(range.end)) return fail(OMN_ERR_BADADDRESS);
  return is_marked(range) && range.end <= range.start ? fail(OMN_ERR_BADSTATE) : OMN_SUCCESS;
}

int maintain(AddressRange range, uint32_t operation, const PerfHandle& counter,
             const char* caller) {
  const PerfScope timer(counter);
  const auto size = static_cast<uint32_t>(range.size());
  const int kavo_code = kavo_mem_cache_clean(range.start, size, operation, KAVO_DCACHE);
  if (kavo_code == KAVO_EOK) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_CACHE,
                    "Error 0x%x (Kavo error: 0x%x): %s failed for VA 0x%llx to 0x%llx, size %u\n",
                    kavo_code, caller, range.start, range.end, size);
}

int maintain_now(uint32_t address, uint32_t length, uint32_t operation, const char* caller) {
  const int kavo_code = kavo_mem_cache_clean(address, length, operation, KAVO_DCACHE);
  if (kavo_code == KAVO_EOK) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_CACHE,
                    "Error 0x%x (Kavo error: 0x%x): %s failed for addr 0x%x size 0x%x", kavo_code,
                    caller, address, length);
}

// Has the driver write the marked part of a private copy back to the page that it was made from.
int commit_copy(const mem_page& page, bool skip, const char* caller) {
  if (!fits_u32(page.flush.start - page.va.start)) return fail(OMN_ERR_BADOFFSET);
  Driver<KernelMemory> driver;
  if (ravix_get_kmem_handle(&driver) != OMN_SUCCESS)
    return RAVIX_FAIL(OMN_ERR_NOHANDLE, "Error 0x%x: %s failed.", "ravix_kmem_open");

  const auto start = static_cast<uint32_t>(page.flush.start);
  const auto size = static_cast<uint32_t>(page.flush.size());
  const auto offset = static_cast<uint32_t>(page.flush.start - page.va.start);
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH,
            "%s: committing page info start 0x%llx, ptr 0x%p, size %u, offset 0x%x, page struct "
            "0x%p info: addr 0x%llx, size %lld",
            caller, page.va.start, dsp_pointer(start), size, offset, &page, page.received.addr,
            page.received.size);
  const PerfScope timer(perf_commit);
  RAVIX_TRY(driver.invoke(KernelMemory::CommitCopy, start, size, Wide{page.source_va},
                          static_cast<uint32_t>(page.received.size), offset, !skip));
  page.set->totals.committed += size;
  return OMN_SUCCESS;
}

int invalidate_copy_source(const mem_page& page) {
  const PerfScope timer(perf_ro_invalidate);
  const uint64_t source = page.source_va + (page.invalidate.start - page.va.start);
  RAVIX_TRY(ravix_mem_inv_range(*page.set, source, page.invalidate.size()));
  page.set->totals.invalidated_in_copies += page.invalidate.size();
  return OMN_SUCCESS;
}

// Returns Kavo's code.
int flush_stream(uint32_t stream_id) {
  if (stream_id == 0) return kavo_mem_cache_clean(0, 0, KAVO_CACHE_FLUSH_ALL, KAVO_DCACHE);
  RAVIX_TRY(kavo_mem_cache_phys_clean2(0, 0, stream_id, KAVO_CACHE_FLUSH));
  const uint32_t secure_id = process_secure_sid.load(std::memory_order_relaxed);
  return secure_id ? kavo_mem_cache_phys_clean2(0, 0, secure_id, KAVO_CACHE_FLUSH) : KAVO_EOK;
}

void ravix_mem_deinit() { pl_lib_deinit(_pl_perf); }

int ravix_mem_init() {
  const bool failed = pl_lib_init(_pl_perf) || perf_init("perf_flush", &perf_flush) ||
                      perf_init("perf_invalidate", &perf_invalidate) ||
                      perf_init("perf_commit", &perf_commit) ||
                      perf_init("perf_ro_invalidate", &perf_ro_invalidate) ||
                      perf_init("perf_flush_all", &perf_flush_all);
  if (!failed) return OMN_SUCCESS;
  ravix_mem_deinit();
  return RAVIX_FAIL(OMN_ERR_NOTREADY, "Error 0x%x: %s failed\n", __func__);
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(ravix_mem, ravix_mem_init, ravix_mem_deinit)

int ravix_map_flush(mem_page& page, bool skip) {
  RAVIX_TRY(check_marks(page.flush));
  if (!is_marked(page.flush)) return OMN_SUCCESS;
  if (page.copy_mapped) return commit_copy(page, skip, __func__);
  if (skip || !is_maintained(page)) return OMN_SUCCESS;
  if (page.permission == KAVO_PERM_NONE || (page.permission & KAVO_PERM_EXECUTE))
    return fail(OMN_ERR_BADPERMISSION);

  RAVIX_TRY(maintain(page.flush, KAVO_CACHE_FLUSH, perf_flush, __func__));
  page.set->totals.flushed += page.flush.size();
  return OMN_SUCCESS;
}

int ravix_map_inv(mem_page& page, bool skip) {
  RAVIX_TRY(check_marks(page.invalidate));
  if (!is_marked(page.invalidate)) return OMN_SUCCESS;
  if (page.copy_mapped) return invalidate_copy_source(page);
  if (skip || !is_maintained(page)) return OMN_SUCCESS;

  RAVIX_TRY(maintain(page.invalidate, KAVO_CACHE_INVALIDATE, perf_invalidate, __func__));
  page.set->totals.invalidated += page.invalidate.size();
  return OMN_SUCCESS;
}

int ravix_mem_inv_range(const ravix_mem& set, uint32_t address, uint32_t length) {
  return set.clean ? OMN_SUCCESS : maintain_now(address, length, KAVO_CACHE_INVALIDATE, __func__);
}

int ravix_mem_flush_range(uint32_t address, uint32_t length) {
  return maintain_now(address, length, KAVO_CACHE_FLUSH, __func__);
}

int ravix_mem_flush_all(uint32_t stream_id) {
  const PerfScope timer(perf_flush_all);
  const int kavo_code = flush_stream(stream_id);
  if (kavo_code == KAVO_EOK) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_CACHE, "Error 0x%x (Kavo error: 0x%x): %s failed for SID %d\n",
                    kavo_code, __func__, stream_id);
}

int ravix_mem_sid_pool_flush_all(const StreamIdFlags* flags) {
  if (!flags) return ravix_mem_flush_all(0);
  int codes = OMN_SUCCESS;
  for (uint32_t stream_id = 0; stream_id < kStreamIdCount; ++stream_id) {
    if ((*flags)[stream_id]) codes |= ravix_mem_flush_all(stream_id);
  }
  return codes;
}

}  // namespace ravix
