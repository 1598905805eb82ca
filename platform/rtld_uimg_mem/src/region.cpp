/*
 * Creates a region in the island pool and reads back the virtual and physical addresses that the
 * system gave it. The code heap needs the physical one to map its alias onto the same memory.
 */
#include "region.h"

#include "base/log.h"

namespace ravix::island {

bool Region::create(const Request& request) {
  kavo_mem_region_attr_t attributes;
  kavo_mem_region_attr_init(&attributes);
  attributes.mapping_type = request.mapping_type;
  // With KAVO_PERM_NONE the permission set by the attribute initialiser stands.
  if (request.permissions != KAVO_PERM_NONE) attributes.perm = request.permissions;

  kavo_mem_pool_t pool = 0;
  if (kavo_mem_pool_attach(KAVO_POOL_ISLAND, &pool) != KAVO_EOK) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, request.source, __LINE__, "%s malloc: mem_pool_attach failed",
                 request.heap);
    return false;
  }
  if (kavo_mem_region_create(&handle, request.size, pool, &attributes) != KAVO_EOK) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, request.source, __LINE__, "%s malloc: %s region_create failed",
                 request.heap, request.name);
    return false;
  }
  // The addresses are known only once the region exists, so the attributes are read again here.
  if (kavo_mem_region_attr_get(handle, &attributes) != KAVO_EOK) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, request.source, __LINE__, "%s malloc: %s region_attr_get failed",
                 request.heap, request.name);
    return false;
  }
  address = attributes.address;
  physical = attributes.physical;
  return true;
}

// Clears the handle too, so a second call, or one for a region that was never created, deletes
// nothing.
void Region::destroy() {
  if (handle != 0) kavo_mem_region_delete(handle);
  *this = {};
}

}  // namespace ravix::island
