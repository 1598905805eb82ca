// Which bin holds which sizes.
//
// Below 32 KiB each size has a bin of its own. Above, each doubling of (size - 30 KiB) is split
// into one group of 64 bins, so that a bin's sizes differ by less than a sixty-fourth.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/block.h"

namespace ravix::hprt {

inline constexpr uint32_t MEMHEAP2_BIN_COUNT = 3584;
inline constexpr uint32_t kBinGroupShift = 6;
inline constexpr uint32_t kBinsPerGroup = 1 << kBinGroupShift;

inline constexpr uint32_t kExactBins = 0x800;
inline constexpr uint32_t kExactSizeLimit = kExactBins * kMinChunkSize;
inline constexpr uint32_t kFirstDoubling = 11;
inline constexpr uint32_t kRangeOrigin = kExactSizeLimit - (1 << kFirstDoubling);

[[nodiscard]] constexpr uint32_t bin_of(uint32_t size) {
  if (size < kExactSizeLimit) return size / kMinChunkSize;
  const uint32_t excess = size - kRangeOrigin;
  const uint32_t doubling = std::bit_width(excess) - 1;
  const uint32_t step = (excess >> (doubling - kBinGroupShift)) % kBinsPerGroup;
  return kExactBins + (doubling - kFirstDoubling) * kBinsPerGroup + step;
}

[[nodiscard]] constexpr uint32_t smallest_size_in(uint32_t bin) {
  if (bin < kExactBins) return bin * kMinChunkSize;
  const uint32_t doubling = kFirstDoubling + (bin - kExactBins) / kBinsPerGroup;
  return kRangeOrigin + ((kBinsPerGroup + bin % kBinsPerGroup) << (doubling - kBinGroupShift));
}

static_assert(bin_of(0x7ff0) == 0x7ff && bin_of(0x8000) == 0x800 && bin_of(0x8020) == 0x801);
static_assert(bin_of(0x8800) == 0x840 && smallest_size_in(bin_of(0x9010)) == 0x9000);
// So no size needs a range check, nor does the bin after any size's own.
static_assert(bin_of(UINT32_MAX) == 0xd3f && bin_of(UINT32_MAX) + 1 < MEMHEAP2_BIN_COUNT);

}  // namespace ravix::hprt
