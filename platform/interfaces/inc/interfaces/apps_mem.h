// Memory that the application processor lends to the PD.
#pragma once

#include <tuple>

#include "idl/method.h"

namespace ravix::apps_mem {

inline constexpr char kName[] = "apps_mem";

// (heap id, allocation flags, request flags, wanted address or 0, length, the application's
// address, the PD's address)
inline constexpr idl::Method<int32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t*, uint32_t*>
    kRequestMap{0};
// (the PD's address, length)
inline constexpr idl::Method<uint32_t, int32_t> kRequestUnmap{1};
inline constexpr idl::Method<int32_t, uint32_t, uint32_t, uint64_t, int64_t, uint64_t*, uint64_t*>
    kRequestMap64{2};
inline constexpr idl::Method<uint64_t, int64_t> kRequestUnmap64{3};
// (descriptor, size, the application's address, the PD's address)
inline constexpr idl::Method<int32_t, int32_t, uint64_t*, uint64_t*> kShareMap{4};
// (the PD's address, size)
inline constexpr idl::Method<uint64_t, int32_t> kShareUnmap{5};
// (descriptor, offset, size)
inline constexpr idl::Method<int32_t, int32_t, int32_t> kDmaHandleMap{6};
// (descriptor, size)
inline constexpr idl::Method<int32_t, int32_t> kDmaHandleUnmap{7};

// Every method, in the order of their numbers.
inline constexpr std::tuple kMethods(kRequestMap, kRequestUnmap, kRequestMap64, kRequestUnmap64,
                                     kShareMap, kShareUnmap, kDmaHandleMap, kDmaHandleUnmap);

}  // namespace ravix::apps_mem
