// Marking ranges of a mapping set, and choosing how to carry the marks out.
#include <algorithm>

#include "base/arithmetic.h"
#include "base/error.h"
#include "mapping_set.h"
#include "wire/iova.h"

namespace ravix {
namespace {

// From here on, walking the whole cache costs less than walking the marked lines.
constexpr uint64_t kWholeFlushBytes = kMiB;

enum class Work { Flush, Invalidate };

bool mark(ravix_mem* set, Work work, uint64_t address, uint64_t length) {
  mem_page* page = set ? ravix_mem_find_page(*set, address, length) : nullptr;
  if (!page) return false;

  ScopedLock lock(set->lock);
  AddressRange& marked = work == Work::Flush ? page->flush : page->invalidate;
  marked.start = marked.start == 0 ? address : std::min(marked.start, address);
  marked.end = std::max(marked.end, address + length);
  (work == Work::Flush ? set->totals.to_flush : set->totals.to_invalidate) += length;
  return true;
}

void note_stream_id(uint32_t stream_id, StreamIdFlags& flags) {
  if (stream_id >= flags.size()) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Invalid SID %d\n", stream_id);
    stream_id = 0;
  }
  flags[stream_id] = true;
}

bool needs_flush_all_locked(const ravix_mem& set, StreamIdFlags* flags) {
  if (set.clean) return false;
  uint64_t marked = 0;
  for (const mem_page& page : set.pages) {
    if (flags) note_stream_id(iova_stream_id(page.pa.start), *flags);
    marked += page.invalidate.size() + page.flush.size();
  }
  return marked >= kWholeFlushBytes;
}

int sync_pages(ravix_mem& set, Work work) {
  const bool skip = set.clean;
  for (mem_page& page : set.pages) {
    if (set.flush_all || work == Work::Flush) RAVIX_TRY(ravix_map_flush(page, skip));
    if (set.flush_all || work == Work::Invalidate) RAVIX_TRY(ravix_map_inv(page, skip));
  }
  return OMN_SUCCESS;
}

int sync(ravix_mem& set, Work work) {
  ScopedLock lock(set.lock);
  if (!set.flush_all) set.flush_all = needs_flush_all_locked(set, nullptr);
  if (!set.flush_all) return sync_pages(set, work);

  // A whole flush does not commit private copies.
  ravix_mem_clean(&set);
  if (set.copy_pages != 0) RAVIX_TRY(sync_pages(set, work));
  RAVIX_TRY(ravix_mem_flush_all(set.stream_id));
  ++set.totals.whole_flushes;
  set.flush_all = false;
  return OMN_SUCCESS;
}

}  // namespace

mem_page* ravix_mem_find_page(const ravix_mem& set, uint64_t address, uint64_t length) {
  return set.pages.find_if([&](const mem_page& page) {
    return page.va.start <= address && fits(address, length, page.va.end);
  });
}

void ravix_mem_set_flush_all(ravix_mem* set) {
  if (!set) return;
  ScopedLock lock(set->lock);
  set->flush_all = true;
}

int ravix_mem_set_flush(ravix_mem* set, uint64_t address, uint64_t length) {
  return mark(set, Work::Flush, address, length) ? OMN_SUCCESS : fail(OMN_ERR_BADSTATE);
}

int ravix_mem_set_inv(ravix_mem* set, uint64_t address, uint64_t length) {
  if (mark(set, Work::Invalidate, address, length)) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_BADSTATE, "Error 0x%x: %s va 0x%llx size 0x%llx", __func__, address,
                    length);
}

bool ravix_mem_needs_flush_all(ravix_mem& set, StreamIdFlags* flags) {
  ScopedLock lock(set.lock);
  return needs_flush_all_locked(set, flags);
}

int ravix_mem_sync_flush(ravix_mem& set) {
  const int code = sync(set, Work::Flush);
  if (code) RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed 0x%p\n", code, __func__, &set);
  return code;
}

int ravix_mem_sync_inv(ravix_mem& set) {
  const int code = sync(set, Work::Invalidate);
  if (code)
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: ravix mem_sync inv failed for mem 0x%p\n", code, &set);
  return code;
}

}  // namespace ravix
