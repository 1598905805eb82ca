// Several copies of something that every remote call writes, so that threads which call at once do
// not pass one cache line around.
#pragma once

#include <array>
#include <cstddef>

#include "kavo/thread.h"

namespace ravix {

// A thread always gets the same lane, and threads made one after another get different ones. But
// any two may share a lane, so a T must be safe for that.
template <typename T>
class Lanes {
 public:
  [[nodiscard]] T& own() { return lanes_[kavo_thread_get_id() % kCount]; }

  [[nodiscard]] auto begin() { return lanes_.begin(); }
  [[nodiscard]] auto end() { return lanes_.end(); }
  [[nodiscard]] auto begin() const { return lanes_.begin(); }
  [[nodiscard]] auto end() const { return lanes_.end(); }

 private:
  static constexpr size_t kCount = 8;
  static constexpr size_t kCacheLineSize = 64;

  // A gap and not an alignment, because the heaps do not align that far.
  struct Padded : T {
    std::array<std::byte, kCacheLineSize> gap;
  };

  std::array<Padded, kCount> lanes_{};
};

}  // namespace ravix
