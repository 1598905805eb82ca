/*
 * Keeps the free ranges as disjoint entries from start to end, in address order. allocate() only
 * picks a start and leaves the cutting to claim(), while release() joins a returned range with the
 * free ones that touch it.
 */
#include "chip/extent_allocator.h"

#include <iterator>

namespace ravix::chip {

std::optional<uint64_t> ExtentAllocator::allocate(uint64_t size, uint64_t alignment) {
  for (const auto& [start, end] : free_) {
    const uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
    // A failed claim changes nothing, so the search may go on. A successful one erases the entry
    // being visited, so the loop must end at once.
    if (aligned < end && claim({aligned, size})) return aligned;
  }
  return std::nullopt;
}

bool ExtentAllocator::claim(Extent range) {
  auto holder = free_.upper_bound(range.address);
  if (range.size == 0 || holder == free_.begin()) return false;
  const auto [start, end] = *--holder;
  if (range.address >= end || range.size > end - range.address) return false;

  free_.erase(holder);
  // Claiming 0x1000 bytes at 0x2000 from 0x1000-0x5000 leaves 0x1000-0x2000 and 0x3000-0x5000.
  if (start < range.address) free_.emplace(start, range.address);
  if (range.address + range.size < end) free_.emplace(range.address + range.size, end);
  return true;
}

void ExtentAllocator::release(Extent range) {
  if (range.size == 0) return;
  uint64_t end = range.address + range.size;
  if (const auto after = free_.find(end); after != free_.end()) {
    end = after->second;
    free_.erase(after);
  }
  auto before = free_.lower_bound(range.address);
  if (before != free_.begin() && (--before)->second == range.address) {
    before->second = end;
  } else {
    free_.emplace(range.address, end);
  }
}

bool ExtentAllocator::overlaps(Extent range) const {
  if (range.size == 0) return false;
  const auto after = free_.upper_bound(range.address);
  if (after != free_.begin() && std::prev(after)->second > range.address) return true;
  return after != free_.end() && after->first - range.address < range.size;
}

}  // namespace ravix::chip
