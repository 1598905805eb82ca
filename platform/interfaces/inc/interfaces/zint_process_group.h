// How the application processor hands memory to a PD and takes it back. Served at
// kProcessGroupHandle. The group id that each method starts with is only logged.
#pragma once

#include <array>

#include "idl/method.h"
#include "wire/mapping.h"

namespace ravix::zint_process_group {

inline constexpr char kName[] = "zint_process_group";

// The bytes of exactly one PageEntry.
using Pages = std::span<const std::byte>;

inline constexpr idl::Method<uint32_t> kCreate{0};
inline constexpr idl::Method<uint32_t> kDestroy{1};

// (group, MapKind, the caller's address, pages, the PD's address)
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t, Pages, uint32_t*> kMmap{2};
// (group, the PD's address, length)
inline constexpr idl::Method<uint32_t, uint32_t, int32_t> kMunmap{3};
inline constexpr idl::Method<uint32_t, uint32_t, uint64_t, Pages, uint64_t*> kMmap64{4};
inline constexpr idl::Method<uint32_t, uint64_t, uint64_t> kMunmap64{5};

// (group, descriptor, offset, MapKind, the caller's address, pages, unused, the PD's address)
inline constexpr idl::Method<uint32_t, int32_t, uint32_t, uint32_t, uint64_t, Pages,
                             std::span<const std::byte>, uint64_t*>
    kMemMap{10};
// (group, descriptor or -1, the PD's address, length)
inline constexpr idl::Method<uint32_t, int32_t, uint64_t, uint64_t> kMemUnmap{11};

// Has the list of loaded objects sent to the root PD. Both arguments are unused.
using DumpEntry = std::array<std::byte, sizeof(PageEntry)>;
inline constexpr idl::Method<uint64_t, std::span<const DumpEntry>> kRemoteProcessStateDump{13};

}  // namespace ravix::zint_process_group
