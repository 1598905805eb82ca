#include "argument_mappings.h"

#include <algorithm>
#include <vector>

#include "kavo/memory.h"
#include "kavo/system.h"
#include "kavo_host/address_space.h"

namespace ravix::transport {
namespace {

using Scope = UnmapRequest::Scope;

bool overlaps(uint32_t start, uint64_t size, const kavo_host::Mapping& mapping) {
  return start < uint64_t{mapping.address} + mapping.size && mapping.address < start + size;
}

// The application named something that is not its own: a kernel would refuse, and so do we, but
// still confirm, so that it does not wait.
void report_refusal(const UnmapRequest& request) {
  if (request.scope == Scope::Address) {
    kavo_printf("link: the application asked to unmap 0x%x, where none of its memory is mapped\n",
                request.address);
  } else {
    kavo_printf(
        "link: the application asked to unmap pages 0x%llx (0x%llx bytes), which are not "
        "all its own memory\n",
        static_cast<unsigned long long>(request.extent.address),
        static_cast<unsigned long long>(request.extent.size));
  }
}

}  // namespace

uint32_t ArgumentMappings::address_of(chip::Extent extent) {
  const std::scoped_lock lock(mutex_);
  if (const auto kept = kept_.find(extent.address); kept != kept_.end()) {
    return extent.size <= kept->second.size ? kept->second.address : 0;
  }
  const uint32_t address = kavo_host::map_lent(extent, KAVO_PERM_READ | KAVO_PERM_WRITE);
  if (address != 0) kept_.emplace(extent.address, Kept{address, extent.size});
  return address;
}

void ArgumentMappings::unmap(const UnmapRequest& request) {
  const std::scoped_lock lock(mutex_);
  std::vector<kavo_host::Mapping> removed;
  switch (request.scope) {
    case Scope::Address:
      if (const auto mapping = kavo_host::unmap_lent_containing(request.address)) {
        removed.push_back(*mapping);
      } else {
        report_refusal(request);
      }
      break;

    case Scope::Descriptor:
    case Scope::Everything: {
      if (!chip::is_application_memory(request.extent)) {
        report_refusal(request);
        break;
      }
      std::vector<uint32_t> spared;
      if (request.scope == Scope::Descriptor) {
        spared.push_back(request.address);
        const auto kept = kept_.find(request.extent.address);
        if (kept != kept_.end()) spared.push_back(kept->second.address);
      }
      removed = kavo_host::unmap_lent_physical(request.extent, spared);
      break;
    }
  }
  forget(removed);
}

// A mapping that has gone must not be handed out again, whoever took it away.
void ArgumentMappings::forget(std::span<const kavo_host::Mapping> removed) {
  std::erase_if(kept_, [&](const auto& item) {
    const Kept& kept = item.second;
    return std::ranges::any_of(removed, [&](const kavo_host::Mapping& mapping) {
      return overlaps(kept.address, kept.size, mapping);
    });
  });
}

}  // namespace ravix::transport
