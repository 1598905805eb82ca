#include "region.h"

#include "base/error.h"
#include "drivers/mapping.h"
#include "wire/iova.h"

namespace ravix {

int ravix_mem_map_region(const PageEntry& page, uint8_t permission, uint8_t cache_attr, SetPtr& set,
                         uint64_t* address, uint64_t validated) {
  ravix_mem* created = nullptr;
  int code = ravix_mem_create(iova_stream_id(page.addr), 0, &created);
  set.reset(created);
  if (!code) code = ravix_mem_map_page(created, address, permission, cache_attr, page, validated);
  if (!code) return OMN_SUCCESS;
  set.reset();
  return RAVIX_FAIL(code, "Error 0x%x: %s failed\n", __func__);
}

WriteBack write_back(ravix_mem* set, AddressRange range) {
  if (!set) return {};
  if (const int code = ravix_mem_set_flush(set, range.start, range.size()))
    return {code, ravix_mem_flush_all(set->stream_id)};
  ravix_mem_dirty(set);
  return {OMN_SUCCESS, ravix_mem_sync_flush(*set)};
}

MappingEnd end_mapping(int fd, SetPtr& set, AddressRange& range, uint64_t length) {
  if (!set) return {{}, true};
  const WriteBack written = write_back(set.get(), range);
  if (ravix_munmap_va(fd, range.start, length) != OMN_SUCCESS) return {written, false};
  set.reset();
  range = {};
  return {written, true};
}

}  // namespace ravix
