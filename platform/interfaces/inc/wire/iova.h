// A device address: the physical address of shared memory, with its stream id in the top byte.
#pragma once

#include <cstdint>

namespace ravix {

inline constexpr int kStreamIdShift = 56;

[[nodiscard]] constexpr uint64_t make_iova(uint64_t physical, uint8_t stream_id) {
  return physical | uint64_t{stream_id} << kStreamIdShift;
}

[[nodiscard]] constexpr uint64_t iova_physical(uint64_t iova) {
  return iova & ((uint64_t{1} << kStreamIdShift) - 1);
}

[[nodiscard]] constexpr uint8_t iova_stream_id(uint64_t iova) {
  return static_cast<uint8_t>(iova >> kStreamIdShift);
}

}  // namespace ravix
