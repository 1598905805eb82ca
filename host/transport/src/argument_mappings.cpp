#include "argument_mappings.h"

#include "kavo/memory.h"
#include "kavo_host/address_space.h"

namespace ravix::transport {

uint32_t ArgumentMappings::address_of(chip::Extent extent) {
  const std::scoped_lock lock(mutex_);
  if (const auto kept = kept_.find(extent.address); kept != kept_.end()) {
    return extent.size <= kept->second.size ? kept->second.address : 0;
  }
  const uint32_t address = kavo_host::map_physical(extent, KAVO_PERM_READ | KAVO_PERM_WRITE);
  if (address != 0) kept_.emplace(extent.address, Kept{address, extent.size});
  return address;
}

void ArgumentMappings::unmap(const UnmapRequest& request) {
  const std::scoped_lock lock(mutex_);
  switch (request.scope) {
    case UnmapRequest::Scope::Address:
      kavo_host::unmap_containing(request.address);
      break;

    case UnmapRequest::Scope::Descriptor: {
      const auto kept = kept_.find(request.extent.address);
      for (const kavo_host::Mapping& mapping : kavo_host::mappings_of(request.extent)) {
        const bool ours = kept != kept_.end() && kept->second.address == mapping.address;
        if (!ours && mapping.address != request.address) {
          kavo_host::unmap_containing(mapping.address);
        }
      }
      break;
    }

    case UnmapRequest::Scope::Everything:
      kept_.erase(request.extent.address);
      kavo_host::unmap_physical(request.extent);
      break;
  }
}

}  // namespace ravix::transport
