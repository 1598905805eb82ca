// A real module that leaks memory, and misuses it, to order.
#pragma once

#include <cstdint>

#include "idl/method.h"

namespace ravix::test::careless {

inline constexpr char kUri[] = RAVIX_SESSION_URI(careless);

// (size, the block). The call stack is careless_inner, careless_middle, careless_outer.
inline constexpr idl::Method<uint32_t, uint32_t*> kAllocate{2};
// (block)
inline constexpr idl::Method<uint32_t> kFree{3};
// (block, size)
inline constexpr idl::Method<uint32_t, uint32_t> kResize{4};
// (address): flips the byte's low bit
inline constexpr idl::Method<uint32_t> kScribble{5};
// (rounds, size, the heap's peak of used bytes): allocates, fills and frees
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t*> kChurn{6};
// (the new marker's instance)
inline constexpr idl::Method<uint32_t*> kOpenMarker{7};
// (instance); this and the next give the result of ZAL_mem_request
inline constexpr idl::Method<uint32_t> kReportMarker{8};
inline constexpr idl::Method<> kDumpBlocks{9};
inline constexpr idl::Method<> kCacheObjects{10};

}  // namespace ravix::test::careless
