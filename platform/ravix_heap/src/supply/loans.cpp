#include "supply/loans.h"

#include "ZAL/apps_mem.h"
#include "base/clock.h"
#include "base/error.h"
#include "drivers/mapping.h"
#include "ravix_heap/pages.h"
#include "ravix_process/process.h"
#include "supply/held_loans.h"
#include "supply/llc_pages.h"
#include "supply/page_range.h"
#include "wire/mapping.h"

namespace ravix::hprt {
namespace {

// Which of the application processor's allocators lends, and how.
struct Lender {
  int32_t heap_id;
  uint32_t ion_flags;
};
constexpr Lender kSystemLender{0, 0xa0000000};
constexpr Lender kProtectedLender{9, 0};

constexpr uint32_t kReadWrite = KAVO_PERM_READ | KAVO_PERM_WRITE;

// A loan on pages that the PD holds already is refused before anything maps it.
int borrow_from(Lender lender, uint32_t request_flags, uint32_t length, Loan& loan) {
  loan.request_flags = request_flags;
  RAVIX_TRY(apps_mem_request_map64(lender.heap_id, lender.ion_flags, request_flags, 0, length,
                                   &loan.vapps, &loan.iova));
  const int code = hold_loan(loan.iova, length);
  if (code != OMN_SUCCESS) loan.iova = 0;
  return code;
}

int map_validated(uint64_t iova, uint32_t length, uint32_t flags, uint64_t& address) {
  return ravix_mmap_validate(kNoFd, iova, 0, length, flags, KAVO_CACHE_WRITEBACK, kReadWrite,
                             &address);
}

// Until the PD gives a section back, its mapping (at `address`, unless 0) is the PD's: the
// application cannot take it away. The PD lets go of it as it asks, so that the application, which
// may lend the pages again at once, finds them unmapped.
int give_back_section(uint64_t iova, uint32_t address, uint32_t length) {
  if (address != 0) ravix_munmap_va(kNoFd, address, length);
  return give_back_loan(iova, length);
}

// How far the mapping of one section got.
struct Progress {
  Loan loan;
  uint64_t lent_at = 0;  // 0 unless the reverse call was timed apart
  uint32_t address = 0;
};

int map_ordinary(const mem_heap_desc& desc, uint32_t length, Progress& progress) {
  const bool for_stacks = desc.heap_id == HeapId::General && ravix_is_tstack_flag_supported();
  const uint32_t flags = for_stacks ? RAVIX_MAP_ADD_PAGES_TSTACK : RAVIX_MAP_ADD_PAGES;
  const bool validated = desc.heap_type == HeapType::Default;

  Loan& loan = progress.loan;
  int code = validated ? borrow_pages(flags, length, loan)
                       : borrow_from(kSystemLender, flags, length, loan);
  progress.lent_at = now_us();
  if (code != OMN_SUCCESS) {
    HEAP_LOG("ERROR 0x%x: %s  apps_mem_request_map64 failed for size 0x%zx id 0x%x (tidK 0x%x)\n",
             code, "__ravix_sys_mmap2", length, desc.heap_type, kavo_thread_get_id());
    return code;
  }
  uint64_t address = 0;
  code = validated ? map_validated(loan.iova, length, flags, address)
                   : ravix_mmap(kNoFd, loan.iova, 0, length, KAVO_CACHE_WRITEBACK, kReadWrite, 0,
                                &address);
  progress.address = static_cast<uint32_t>(address);
  return code;
}

int map_section(const mem_heap_desc& desc, uint32_t length, Progress& progress) {
  switch (desc.heap_type) {
    case HeapType::Default:
    case HeapType::Unvalidated:
      return map_ordinary(desc, length, progress);
    case HeapType::Llc:
      return mem_map_llc_heap(desc, progress.address, length);
  }
  return OMN_SUCCESS;
}

struct Occupancy {
  uint64_t used_bytes;
  uint64_t total_bytes;
  uint64_t total_blocks;
};

Occupancy occupancy_of(mem_heap_type& heap) {
  HeapLock lock(heap);
  return {heap.used_bytes, heap.total_bytes, heap.total_blocks};
}

void log_mapping(mem_heap_desc& desc, uint32_t length, int code, uint64_t began_at,
                 const Progress& progress) {
  const uint64_t ended_at = now_us();
  const uint64_t lent_at = progress.lent_at != 0 ? progress.lent_at : ended_at;
  const Occupancy heap = occupancy_of(desc.engine);
  HEAP_LOG(
      "%s nErr 0x%x (tidK 0x%x) mem type %d heap id: %d reverse RPC map time: (%llu us) and dsp "
      "map time: (%llu us) for iova: 0x%llx, dsp_va: %p size: 0x%zx sect_count=%d "
      "used_bytes=0x%llx total_bytes=0x%llx total_blocks=0x%llx\n",
      "__ravix_sys_mmap2", code, kavo_thread_get_id(), desc.heap_type, desc.heap_id,
      lent_at - began_at, ended_at - lent_at, progress.loan.iova, progress.address, length,
      desc.added_sections + 1, heap.used_bytes, heap.total_bytes, heap.total_blocks);
}

}  // namespace

int borrow_pages(uint32_t request_flags, uint32_t length, Loan& loan) {
  if (ravix_uprocess_not_in_cpz()) return borrow_from(kSystemLender, request_flags, length, loan);
  return borrow_from(kProtectedLender, RAVIX_MAP_ADD_PAGES_POOL, length, loan);
}

uint32_t __ravix_sys_mmap2(mem_heap_desc& desc, uint32_t length) {
  const uint64_t began_at = now_us();
  Progress progress;
  const int code = map_section(desc, length, progress);
  log_mapping(desc, length, code, began_at, progress);
  if (code == OMN_SUCCESS) return progress.address;
  if (progress.loan.iova != 0) give_back_section(progress.loan.iova, progress.address, length);
  return kNoMapping;
}

int mem_map_llc_heap(const mem_heap_desc& desc, uint32_t& address, uint32_t length) {
  address = 0;
  Loan loan;
  if (const int code = borrow_from(kSystemLender, RAVIX_MAP_ADD_PAGES_LLC, length, loan)) {
    HEAP_LOG(
        "Error 0x%x : %s: apps_mem_request_map64() failed. heap id: %d, size: 0x%zx, handle: "
        "0x%llx, vapps: 0x%llx (tidK 0x%x)\n",
        code, __func__, desc.heap_type, length, loan.iova, loan.vapps, kavo_thread_get_id());
    return code;
  }
  uint64_t mapped = 0;
  int code = map_validated(loan.iova, length, RAVIX_MAP_ADD_PAGES_LLC, mapped);
  if (code == OMN_SUCCESS) code = record_llc_pages(loan.iova, length);
  if (code == OMN_SUCCESS) {
    address = static_cast<uint32_t>(mapped);
    return OMN_SUCCESS;
  }
  HEAP_LOG("Error 0x%x : %s: ravix_mmap() failed. heap id: %d, addr: 0x%llx (tidK 0x%x)\n", code,
           __func__, desc.heap_type, loan.iova, kavo_thread_get_id());
  if (mapped != 0) ravix_munmap(mapped, length, kNoFd);
  give_back_section(loan.iova, static_cast<uint32_t>(mapped), length);
  return code;
}

int __ravix_sys_munmap2(uint32_t address, uint32_t length, uint32_t flags) {
  const uint64_t began_at = now_us();
  const Physical physical = Physical::behind(address);
  const uint64_t iova = physical.address != 0 ? physical.iova() : 0;
  const int code = iova != 0 ? give_back_section(iova, address, length) : fail(OMN_ERR_NOPHYSICAL);
  const uint64_t returned_at = now_us();
  HEAP_LOG(
      "%s nErr 0x%x (tidK 0x%x) ret 0x%x flags %d reverse RPC unmap time: (%llu us) and dsp unmap "
      "time: (%llu us) for dsp_pa: 0x%llx, dsp_va: 0x%p size: 0x%zx \n",
      __func__, code, kavo_thread_get_id(), 0, flags, returned_at - began_at,
      now_us() - returned_at, iova, address, length);
  return code;
}

}  // namespace ravix::hprt
