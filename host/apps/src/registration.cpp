#include "registration.h"

#include <unistd.h>

#include "interfaces/zint_process_group.h"
#include "wire/handles.h"

namespace ravix::apps {
namespace {

constexpr int kNoDescriptor = -1;

bool is_mapped_at_once(uint32_t kind) {
  return kind == RAVIX_MAP_STATIC || kind == RAVIX_MAP_STATIC_PRIVATE || kind == RAVIX_MAP_FD ||
         kind == RAVIX_MAP_FD_EXTENDED;
}

bool is_mapped_on_demand(uint32_t kind) {
  return kind == RAVIX_MAP_FD_DELAYED || kind == RAVIX_MAP_FD_NOMAP ||
         kind == RAVIX_MAP_FD_DELAYED_EXTENDED;
}

bool is_found_by_descriptor(uint32_t kind) {
  return kind == RAVIX_MAP_FD || kind == RAVIX_MAP_FD_EXTENDED || is_mapped_on_demand(kind);
}

Endpoint process_group(Connection& connection) {
  return {connection.shared_from_this(), kProcessGroupHandle};
}

}  // namespace

int register_memory(Connection& connection, const Allocation& allocation, uint32_t kind,
                    uint64_t& address) {
  SharedMemory& memory = connection.memory();
  const std::span<const int> fd(&allocation.fd, 1);
  const PageEntry page{allocation.pages.address, allocation.pages.size};

  memory.begin_descriptor_use(fd);
  const int result = process_group(connection)
                         .call(zint_process_group::kMemMap, getpid(), allocation.fd, 0, kind,
                               reinterpret_cast<uintptr_t>(allocation.data),
                               std::as_bytes(std::span(&page, 1)), {}, &address);
  if (result == OMN_SUCCESS && is_mapped_at_once(kind)) {
    memory.static_map_made(allocation.fd, address, kind == RAVIX_MAP_STATIC);
  }
  memory.end_descriptor_use(fd, memory.now(), {});
  return result;
}

int unregister_memory(Connection& connection, const Allocation& allocation, uint32_t kind,
                      uint64_t address) {
  SharedMemory& memory = connection.memory();
  const SharedMemory::Moment since = memory.now();
  const int fd = is_found_by_descriptor(kind) ? allocation.fd : kNoDescriptor;
  const int result =
      process_group(connection)
          .call(zint_process_group::kMemUnmap, getpid(), fd, address, allocation.pages.size);
  if (result != OMN_SUCCESS) return result;

  if (is_mapped_at_once(kind)) memory.static_map_removed(allocation.fd, address);
  if (is_mapped_on_demand(kind)) memory.end_descriptor_use({}, since, {&fd, 1});
  return OMN_SUCCESS;
}

}  // namespace ravix::apps
