#include "mapper.h"

#include "kavo/memory.h"
#include "kavo_host/address_space.h"
#include "omn_errors.h"

namespace ravix::root {
namespace {

constexpr uint32_t kAllPermissions = KAVO_PERM_READ | KAVO_PERM_WRITE | KAVO_PERM_EXECUTE;

}  // namespace

int map_for_pd(MappingRecord* record) {
  if (!record) return OMN_ERR_BADPARM;
  const MappingRecord request = *record;
  if (request.size == 0) return OMN_ERR_BADSIZE;
  if (!chip::is_application_memory({request.iova, request.size})) return OMN_ERR_BADADDRESS;
  if (request.address > UINT32_MAX) return OMN_ERR_BADADDRESS;
  if (request.perm & ~kAllPermissions) return OMN_ERR_BADPERMISSION;

  const uint32_t address = kavo_host::map_lent({request.iova, request.size}, request.perm,
                                               static_cast<uint32_t>(request.address));
  if (address == 0) return OMN_ERR_MAPFAILED;
  record->chosen = address;
  return OMN_SUCCESS;
}

int unmap_for_pd(uint64_t address) {
  if (address > UINT32_MAX) return OMN_ERR_BADADDRESS;
  const auto mapping = kavo_host::find_mapping(static_cast<uint32_t>(address));
  const bool released =
      mapping && mapping->iova != 0 && kavo_host::unmap_containing(mapping->address);
  return released ? OMN_SUCCESS : OMN_ERR_NOMAPPING;
}

}  // namespace ravix::root
