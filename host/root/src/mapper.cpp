#include "mapper.h"

#include "kavo/memory.h"
#include "kavo_host/address_space.h"
#include "omn_errors.h"
#include "wire/mapping.h"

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

  // The shell ends each of its records itself, here: a module may hold one that no call uses,
  // so the application cannot take its memory back meanwhile.
  const uint32_t address =
      kavo_host::map_record({request.iova, request.size}, request.perm,
                            static_cast<uint32_t>(request.address), request.fd);
  if (address == 0) return OMN_ERR_MAPFAILED;
  record->chosen = address;
  return OMN_SUCCESS;
}

int unmap_for_pd(const MappingRecord& record) {
  if (record.address > UINT32_MAX) return OMN_ERR_BADADDRESS;
  const bool released =
      kavo_host::unmap_record(record.fd, static_cast<uint32_t>(record.address), record.size);
  return released ? OMN_SUCCESS : OMN_ERR_NOMAPPING;
}

}  // namespace ravix::root
