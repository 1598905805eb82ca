// The heap row's work. The module and the baseline compile the same code, each over its own malloc.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

namespace ravix::bench {

class HeapChurn {
 public:
  ~HeapChurn() {
    for (void* block : blocks_) free(block);
  }

  // Each round frees a block at random and allocates one of a random size in its place. False if
  // an allocation failed.
  [[nodiscard]] bool run(uint64_t rounds) {
    for (; rounds > 0; --rounds) {
      void*& block = blocks_[random() % kLiveBlocks];
      free(block);
      block = malloc(kSmallest + random() % (kLargest - kSmallest + 1));
      if (!block) return false;
    }
    return true;
  }

  // By then every place holds a block, and the heap has stopped growing.
  static constexpr uint64_t kRoundsToSettle = 100'000;

 private:
  static constexpr uint32_t kLiveBlocks = 4096;
  static constexpr uint32_t kSmallest = 16;
  static constexpr uint32_t kLargest = 1040;

  // A linear congruential generator: whatever it costs is added to both sides of the ratio.
  uint32_t random() {
    seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
    return seed_ >> 32;
  }

  std::array<void*, kLiveBlocks> blocks_{};
  uint64_t seed_ = 0;
};

}  // namespace ravix::bench
