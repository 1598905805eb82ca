// First-fit allocation of address ranges. It only keeps the books, and takes no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "chip/ram.h"

namespace ravix::chip {

class ExtentAllocator {
 public:
  ExtentAllocator() = default;
  explicit ExtentAllocator(Extent range) { release(range); }

  // The lowest free range of `size` bytes. `alignment` is a power of two.
  [[nodiscard]] std::optional<uint64_t> allocate(uint64_t size, uint64_t alignment = 1);
  // Takes exactly this range, if all of it is free.
  [[nodiscard]] bool claim(Extent range);
  // Adds a range that is not free, merging it with its neighbours.
  void release(Extent range);
  // Whether any part of the range is free.
  [[nodiscard]] bool overlaps(Extent range) const;

 private:
  std::map<uint64_t, uint64_t> free_;  // start to end
};

}  // namespace ravix::chip
