// Regions: mappings and reservations that are known by a handle.
#include <map>
#include <mutex>

#include "address_space_state.h"
#include "immortal.h"
#include "kavo/memory.h"

using namespace ravix::kavo_host;

namespace {

struct Regions {
  std::mutex mutex;
  std::map<kavo_mem_region_t, kavo_mem_region_attr_t> by_handle;
  kavo_mem_region_t last_handle = 0;
};

}  // namespace

void kavo_mem_region_attr_init(kavo_mem_region_attr_t* attr) {
  *attr = {.mapping_type = KAVO_REGION_MAPPED, .perm = KAVO_PERM_READ | KAVO_PERM_WRITE};
}

int kavo_mem_region_create(kavo_mem_region_t* region, uint32_t size, kavo_mem_pool_t pool,
                           const kavo_mem_region_attr_t* attr) {
  const uint32_t perm = attr->mapping_type == KAVO_REGION_VA_ONLY ? KAVO_PERM_NONE : attr->perm;
  const uint64_t address =
      kavo_mem_mmap4(0, pool, nullptr, 0, size, perm, KAVO_MAP_ANONYMOUS, -1, 0, 0);
  if (address < KAVO_PAGE_SIZE) return static_cast<int>(address);

  kavo_mem_region_attr_t made = *attr;
  made.perm = perm;
  made.address = static_cast<uint32_t>(address);
  made.physical = static_cast<uint32_t>(find_mapping(made.address).value_or(Mapping{}).iova);
  made.size = size;

  auto& regions = immortal<Regions>();
  const std::lock_guard lock(regions.mutex);
  *region = ++regions.last_handle;
  regions.by_handle.emplace(*region, made);
  return KAVO_EOK;
}

int kavo_mem_region_attr_get(kavo_mem_region_t region, kavo_mem_region_attr_t* attr) {
  auto& regions = immortal<Regions>();
  const std::lock_guard lock(regions.mutex);
  const auto found = regions.by_handle.find(region);
  if (found == regions.by_handle.end()) return KAVO_EINVALID;
  *attr = found->second;
  return KAVO_EOK;
}

int kavo_mem_region_delete(kavo_mem_region_t region) {
  auto& regions = immortal<Regions>();
  const std::lock_guard lock(regions.mutex);
  const auto removed = regions.by_handle.extract(region);
  if (!removed) return KAVO_EINVALID;
  const kavo_mem_region_attr_t& attr = removed.mapped();
  return kavo_mem_munmap4(0, attr.address, attr.size,
                          attr.perm == KAVO_PERM_NONE ? KAVO_MAP_VA_ONLY : 0);
}

int kavo_mapping_create(uint32_t address, uint32_t physical, uint32_t size, uint32_t /*cache*/,
                        uint32_t perm) {
  return address != 0 && map_physical({physical, size}, perm, address) != 0 ? KAVO_EOK
                                                                            : KAVO_EINVALID;
}

int kavo_mapping_remove(uint32_t address, uint32_t /*physical*/, uint32_t size) {
  return kavo_mem_munmap4(0, address, size, 0);
}
