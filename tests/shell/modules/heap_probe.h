// A test module through which the application uses the PD's heaps and the loader's pages.
#pragma once

#include <cstdint>

#include "ZAL/mem.h"
#include "idl/method.h"

namespace ravix::test::heap_probe {

inline constexpr char kName[] = "heap_probe";

enum Heap : uint32_t { kUser, kGeneral, kLlc };

// Both ends of a block are stamped when it is made, and OMN_ERR_BADSTATE tells of a changed stamp.
// (a Heap, an alignment or 0, the size, the block or 0)
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t, uint32_t*> kAllocate{0};
// (a block of the user heap, its size, the new size, the new block or 0)
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t, uint32_t*> kReallocate{1};
// (a Heap, the block, its size)
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t> kFree{2};

inline constexpr idl::Method<ZAL_mem_stats*> kStats{3};
inline constexpr idl::Method<uint32_t*> kPeak{4};
// The arguments of the ZAL_mem call of the same name.
inline constexpr idl::Method<uint64_t, uint64_t> kSetGrowSize{5};
inline constexpr idl::Method<uint32_t, uint32_t> kSetThresholds{6};
inline constexpr idl::Method<uint64_t, uint64_t> kSetRecycling{7};
inline constexpr idl::Method<uint32_t, uint32_t> kCreateObjectCache{8};
inline constexpr idl::Method<> kDeleteObjectCache{9};

// (the length, the address of new loader pages)
inline constexpr idl::Method<uint32_t, uint32_t*> kMapPages{10};
// (the address, the length)
inline constexpr idl::Method<uint32_t, uint32_t> kUnmapPages{11};
// Writes a function that returns a value, makes it executable and calls it.
// (its address, the value, what it returned)
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t*> kRunCode{12};

// (the address of a byte to complement)
inline constexpr idl::Method<uint32_t> kDamage{13};

// The bytes that the general heap's blocks hold, cached ones included.
inline constexpr idl::Method<uint32_t*> kGeneralUsed{14};

// Fills a block, but for its stamps, with bytes that only the PD makes: the application knows them
// from `seed`, and nothing of them travels in a call. OMN_ERR_BADSTATE tells that one changed.
// (the block, its size, the seed)
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t> kFillSecret{15};
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t> kCheckSecret{16};

// The byte at `index` of the secret made from `seed`.
[[nodiscard]] constexpr uint8_t secret_byte(uint32_t seed, uint32_t index) {
  const uint32_t mixed = (seed ^ (index * 0x9e3779b9u)) * 0x85ebca6bu;
  return static_cast<uint8_t>(mixed >> 24 ^ mixed >> 11);
}

}  // namespace ravix::test::heap_probe
