// The life of a mapping set, and how pages get into it.
#include "mapping_set.h"

#include <cstring>

#include "base/arithmetic.h"
#include "base/error.h"
#include "base/heap.h"
#include "drivers/mapping.h"
#include "dsp_ptr.h"
#include "ravix_process/process.h"

namespace ravix {
namespace {

// Enough for the buffers of most calls.
constexpr size_t kSparePages = 8;

// The whole pages that an entry touches.
struct PageSpan {
  uint64_t physical;
  uint64_t offset;  // of the entry's first byte
  uint64_t length;

  explicit PageSpan(const PageEntry& page)
      : physical(align_down(page.addr, kPageSize)),
        offset(page.addr - physical),
        length(align_up(offset + page.size, kPageSize)) {}
};

bool is_addressable(const PageEntry& page, uint64_t address) {
  return fits_u32(page.size) && fits(address, PageSpan(page).length, UINT32_MAX);
}

int client_of(const ravix_mem& set) { return set.client != 0 ? set.client : kOwnClient; }

mem_page* append_page(ravix_mem& set, const PageEntry& entry, uint64_t address, uint8_t permission,
                      uint8_t cache_attr) {
  mem_page* page = set.spare_pages.pop_front();
  if (!page) page = construct_in<mem_page>(rpc_calloc(1, sizeof(mem_page)));
  if (!page) return nullptr;

  const PageSpan span(entry);
  static_cast<PageState&>(*page) = {.va = {address, address + span.length},
                                    .pa = {span.physical, span.physical + span.length},
                                    .received = entry,
                                    .permission = permission,
                                    .cache_attr = cache_attr};
  page->set = &set;
  set.pages.push_back(*page);
  return page;
}

void ravix_mem_unmap(const mem_page& page) {
  if (page.copy_mapped) return rpc_free(dsp_pointer(page.va.start));
  if (page.address_supplied) return;
  if (const int refusal = ravix_munmap(page.va.start, page.va.size(), client_of(*page.set))) {
    RAVIX_FAIL(OMN_ERR_UNMAPFAILED,
               "Error 0x%x (Kavo error: 0x%x): %s failed for VA 0x%llx, PA 0x%llx, size %llu \n ",
               refusal, __func__, page.va.start, page.pa.start, page.va.size());
  }
}

int record_page(ravix_mem& set, uint8_t permission, uint8_t cache_attr, const PageEntry& entry,
                uint64_t address) {
  mem_page* page = append_page(set, entry, address, permission, cache_attr);
  if (!page) return OMN_ERR_NORPCMEMORY;
  page->address_supplied = true;
  return OMN_SUCCESS;
}

int map_and_record_page(ravix_mem& set, uint8_t permission, uint8_t cache_attr,
                        const PageEntry& entry, uint64_t& address) {
  const PageSpan span(entry);
  permission |= kPermShellMapped;
  RAVIX_TRY(ravix_mmap(kNoFd, span.physical, 0, span.length, cache_attr, permission, client_of(set),
                       &address));
  if (address == 0) return OMN_ERR_BADADDRESS;

  int code = is_addressable(entry, address)
                 ? ravix_mem_inv_range(set, address + span.offset, entry.size)
                 : OMN_ERR_BADADDRESS;
  if (!code && !append_page(set, entry, address, permission, cache_attr))
    code = OMN_ERR_NORPCMEMORY;
  if (code) ravix_munmap(address, span.length, client_of(set));
  return code;
}

int record_copy(ravix_mem& set, uint8_t permission, uint8_t cache_attr, const PageEntry& entry,
                uint64_t source, uint64_t& address) {
  if (source == 0) return OMN_ERR_BADSTATE;
  if (!is_addressable(entry, source)) return OMN_ERR_BADADDRESS;
  RAVIX_TRY(ravix_mem_inv_range(set, source, entry.size));

  const PageSpan span(entry);
  RpcPtr<std::byte[]> copy(static_cast<std::byte*>(rpc_memalign(kPageSize, span.length)));
  if (!copy) return OMN_ERR_NOCOPYBUFFER;
  memcpy(&copy[span.offset], dsp_pointer(source + span.offset), entry.size);

  mem_page* page = append_page(set, entry, dsp_address(copy.get()), permission, cache_attr);
  if (!page) return OMN_ERR_NORPCMEMORY;
  page->copy_mapped = true;
  page->source_va = source;
  ++set.copy_pages;
  address = dsp_address(copy.release()) + span.offset;
  return OMN_SUCCESS;
}

}  // namespace

int ravix_mem_create(uint32_t stream_id, int client, ravix_mem** set) {
  *set = rpc_make<ravix_mem>(stream_id, client).release();
  if (*set) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_NORPCMEMORY, "Error 0x%x : %s failed sid %d\n", __func__, stream_id);
}

void ravix_mem_reset(ravix_mem& set) {
  size_t spares = set.spare_pages.size();
  while (mem_page* page = set.pages.pop_front()) {
    ravix_mem_unmap(*page);
    if (spares++ < kSparePages)
      set.spare_pages.push_back(*page);
    else
      rpc_free(page);
  }
  set.copy_pages = 0;
  set.flush_all = false;
  set.totals = {};
  ravix_mem_clean(&set);
}

void ravix_mem_destroy(ravix_mem* set) {
  if (!set) return;
  ravix_mem_reset(*set);
  while (mem_page* page = set->spare_pages.pop_front()) rpc_free(page);
  rpc_free(set);
}

int ravix_mem_map_page(ravix_mem* set, uint64_t* address, uint8_t permission, uint8_t cache_attr,
                       const PageEntry& page, uint64_t hint) {
  uint64_t base = hint;
  const int code = [&] {
    if (!set || !address) return OMN_ERR_BADSTATE;
    *address = 0;
    if (!is_addressable(page, hint)) return OMN_ERR_BADADDRESS;
    return hint ? record_page(*set, permission, cache_attr, page, hint)
                : map_and_record_page(*set, permission, cache_attr, page, base);
  }();
  if (code) return RAVIX_FAIL(code, "Error 0x%x(Kavo error: 0x%x): %s failed\n", 0, __func__);
  *address = base + PageSpan(page).offset;
  return OMN_SUCCESS;
}

int ravix_mem_copy_map_page(ravix_mem* set, uint64_t* address, uint8_t permission,
                            uint8_t cache_attr, const PageEntry& page, uint64_t hint) {
  const int code = set && address ? record_copy(*set, permission, cache_attr, page, hint, *address)
                                  : OMN_ERR_BADSTATE;
  if (!code) return OMN_SUCCESS;
  // The addresses of protected content stay out of the log.
  if (!ravix_uprocess_not_in_cpz()) return fail(code);
  return RAVIX_FAIL(
      code, "Error 0x%x: %s failed for PA 0x%llx, VA 0x%llx, offset 0x%llx, size %llu, perm 0x%x",
      __func__, page.addr, hint, PageSpan(page).offset, page.size, permission);
}

}  // namespace ravix
