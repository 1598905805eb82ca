// Static maps: memory that the application processor has announced, known by its start address.
#pragma once

#include <span>

#include "base/heap.h"
#include "ravix_invoke/process.h"
#include "region.h"

namespace ravix {

// Each reference belongs to whoever took it. The application's is there while the record is on a
// list, and only its unmap request, which waits until nobody else holds one, takes it away.
struct static_map : ListNode<> {
  uint32_t module_refs;  // a module drops only these
  uint32_t call_refs;    // of running calls, each until it ends
  int32_t pages;         // in the request; only the first is used
  MapKind flags;
  int32_t fd;
  uint64_t start;  // the DSP address of a mapped kind, else the device address
  uint64_t end;
  AddressRange caller;  // in the application; empty when not given
  AddressRange physical;
  SetPtr set;  // of a mapped kind

  // Whether anyone but the application holds a reference.
  [[nodiscard]] bool is_held() const { return module_refs != 0 || call_refs != 0; }

  // Whether it is among the process's static_count.
  [[nodiscard]] bool is_counted() const { return flags == RAVIX_MAP_STATIC && set; }

  [[nodiscard]] bool covers(uint64_t address, uint64_t length) const {
    return address == start && length <= end - start;
  }
};

// The first record of a list that covers the range. The caller holds the list's lock.
[[nodiscard]] inline static_map* find_covering(const List<static_map>& list, uint64_t address,
                                               uint64_t length) {
  return list.find_if([&](const static_map& map) { return map.covers(address, length); });
}

// Takes a record off whichever list of the process holds it. The caller holds the process lock.
[[nodiscard]] RpcPtr<static_map> unlink_static_map(invoke_process& proc, static_map& map);
// Writes back and frees a record that is on no list, if there is one, and ends its mapping.
void static_map_free(RpcPtr<static_map> map);

// Records, and for the mapped kinds maps, the first of `pages`. `*address` gets the record's start.
[[nodiscard]] int ravix_invoke_mmap_create(invoke_process& proc, int fd, uint32_t flags,
                                           uint64_t caller_address,
                                           std::span<const PageEntry> pages, uint64_t* address);
[[nodiscard]] int ravix_invoke_mmap_create32(invoke_process& proc, uint32_t flags,
                                             uint32_t caller_address,
                                             std::span<const PageEntry> pages, uint32_t* address);

// Removes the record that covers the range, unless someone else holds a reference on it.
[[nodiscard]] int ravix_invoke_mmap_destroy(invoke_process& proc, uint64_t address, uint64_t length,
                                            uint32_t* flags);

struct FoundMap {
  MapKind flags;
  uint64_t address;  // of an fd map's mapping; 0 while it has none
  uint32_t length;   // of an fd map
};

// Finds the fd map of `fd`, if that is not negative, or else the static map that covers the range.
[[nodiscard]] int ravix_invoke_find_map(invoke_process& proc, int fd, uint64_t address,
                                        uint64_t length, FoundMap& found);

}  // namespace ravix
