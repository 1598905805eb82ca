#include "mapper.h"

#include "kavo/memory.h"
#include "kavo_host/address_space.h"
#include "omn_errors.h"
#include "wire/mapping.h"

namespace ravix::root {
namespace {

constexpr uint32_t kAllPermissions = KAVO_PERM_READ | KAVO_PERM_WRITE | KAVO_PERM_EXECUTE;

// Memory that the application lends for the PD's heaps, which the platform assigns to the DSP
// while the PD holds it. Every other kind is shared with the application.
bool is_for_own_use(uint32_t kind) {
  switch (kind) {
    case RAVIX_MAP_ADD_PAGES:
    case RAVIX_MAP_ADD_PAGES_TSTACK:
    case RAVIX_MAP_ADD_PAGES_LLC:
    case RAVIX_MAP_ADD_PAGES_POOL:
      return true;
  }
  return false;
}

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
  const auto map =
      is_for_own_use(request.flags) ? kavo_host::map_borrowed_record : kavo_host::map_record;
  const uint32_t address = map({request.iova, request.size}, request.perm,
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
