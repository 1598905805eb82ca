/*
 * Maps the memory of calls' arguments into the PD and takes it out again when the application
 * asks. use() finds or makes a mapping and remembers it in kept_; unmap() has Kavo take mappings
 * back, then drops the matching entries and prints what could not go at once. Both hold mutex_
 * throughout, so no call can pick up a remembered mapping while it is being taken back.
 */
#include "argument_mappings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "kavo/memory.h"
#include "kavo/system.h"
#include "kavo_host/address_space.h"

namespace ravix::transport {
namespace {

using Scope = UnmapRequest::Scope;

// Both ranges exclude their end, so neighbours do not overlap. The sums are 64 bits wide:
// 0xfffff000 + 0x1000 gives 0x100000000 and does not wrap to 0.
bool overlaps(uint32_t start, uint64_t size, const kavo_host::Mapping& mapping) {
  return start < uint64_t{mapping.address} + mapping.size && mapping.address < start + size;
}

// `what` ends the sentence after the comma, so it has to be a clause such as "which ...".
void report_named(const UnmapRequest& request, const char* what) {
  if (request.scope == Scope::Address) {
    kavo_printf("link: the application asked to unmap 0x%x, %s\n", request.address, what);
  } else {
    kavo_printf("link: the application asked to unmap pages 0x%llx (0x%llx bytes), %s\n",
                static_cast<unsigned long long>(request.extent.address),
                static_cast<unsigned long long>(request.extent.size), what);
  }
}

// The application named something that is not its own: a kernel would refuse, and so do we, but
// still confirm, so that it does not wait.
void report_refusal(const UnmapRequest& request) {
  report_named(request, request.scope == Scope::Address ? "where none of its memory is mapped"
                                                        : "which are not all its own memory");
}

// What the PD holds stays until the PD lets go of it, and what a call uses until the call ends.
void report(const UnmapRequest& request, std::span<const kavo_host::TakeBack> taken) {
  using kavo_host::TakenBack;
  for (const kavo_host::TakeBack& each : taken) {
    if (each.outcome == TakenBack::Removed) continue;
    std::array<char, 96> what{};
    std::snprintf(what.data(), what.size(),
                  each.outcome == TakenBack::Kept
                      ? "which the PD holds at 0x%x: it stays until the PD lets go of it"
                      : "which a call uses at 0x%x: it goes when the call ends",
                  each.mapping.address);
    report_named(request, what.data());
  }
}

}  // namespace

kavo_host::Use ArgumentMappings::use(chip::Extent extent) {
  const std::scoped_lock lock(mutex_);
  // The key is the start address alone. With 0x4000 bytes kept, a request for 0x1000 from the same
  // start shares the mapping, while one for 0x8000 gets an empty Use, which the caller takes as a
  // failure to map.
  if (const auto kept = kept_.find(extent.address); kept != kept_.end()) {
    return extent.size <= kept->second.size ? kavo_host::use(kept->second.address)
                                            : kavo_host::Use{};
  }
  const uint32_t address = kavo_host::map_lent(extent, KAVO_PERM_READ | KAVO_PERM_WRITE);
  if (address == 0) return {};
  // Remembered only once mapped, so a failed attempt is tried afresh by the next call.
  kept_.emplace(extent.address, Kept{address, extent.size});
  return kavo_host::use(address);
}

void ArgumentMappings::unmap(const UnmapRequest& request) {
  const std::scoped_lock lock(mutex_);
  std::vector<kavo_host::TakeBack> taken;
  switch (request.scope) {
    case Scope::Address:
      // The address may lie anywhere in a mapping, not just at its start.
      if (const auto each = kavo_host::take_back_containing(request.address)) {
        taken.push_back(*each);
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
      // Mappings that survive the request. Descriptor spares the one at the given address and the
      // driver's own, which later calls can go on using; Everything leaves the list empty.
      std::vector<uint32_t> spared;
      if (request.scope == Scope::Descriptor) {
        spared.push_back(request.address);
        const auto kept = kept_.find(request.extent.address);
        if (kept != kept_.end()) spared.push_back(kept->second.address);
      }
      taken = kavo_host::take_back_physical(request.extent, spared);
      break;
    }
  }
  // Still under the lock: the next use() must not find an entry whose mapping is going.
  forget(taken);
  report(request, taken);
}

// A mapping that is going must not be handed out again, whoever took it away.
void ArgumentMappings::forget(std::span<const kavo_host::TakeBack> taken) {
  // An entry goes if any part of it was taken, even when a running call delays the removal; the
  // next use() then maps the memory anew. Where the PD holds the mapping, it stays valid, and so
  // does the entry.
  std::erase_if(kept_, [&](const auto& item) {
    const Kept& kept = item.second;
    return std::ranges::any_of(taken, [&](const kavo_host::TakeBack& each) {
      return each.outcome != kavo_host::TakenBack::Kept &&
             overlaps(kept.address, kept.size, each.mapping);
    });
  });
}

}  // namespace ravix::transport
