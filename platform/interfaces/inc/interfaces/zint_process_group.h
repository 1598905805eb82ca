// How the application processor hands memory to its PD. Served at kProcessGroupHandle.
#pragma once

#include "idl/method.h"

namespace ravix::zint_process_group {

// (process group, descriptor, offset, MapKind, the application's address, one PageEntry, unused,
// the resulting address)
inline constexpr idl::Method<int32_t, int32_t, uint32_t, uint32_t, uint64_t,
                             std::span<const std::byte>, std::span<const std::byte>, uint64_t*>
    kMemMap{10};
// (process group, descriptor or -1, address, length)
inline constexpr idl::Method<int32_t, int32_t, uint64_t, uint64_t> kMemUnmap{11};

}  // namespace ravix::zint_process_group
