// A test module through which the application has the PD use the apps_mem service.
#pragma once

#include <cstdint>

#include "idl/method.h"

namespace ravix::test::borrower {

inline constexpr char kName[] = "borrower";

// (request flags, length, the application's address, the name under which it goes back)
inline constexpr idl::Method<uint32_t, int64_t, uint64_t*, uint64_t*> kBorrow{0};
inline constexpr idl::Method<uint64_t> kGiveBack{1};
// The same in the 32-bit form, without the application's address.
inline constexpr idl::Method<uint32_t, int32_t, uint32_t*> kBorrow32{2};
inline constexpr idl::Method<uint32_t> kGiveBack32{3};
// (descriptor, size, the PD's address)
inline constexpr idl::Method<int32_t, int32_t, uint64_t*> kShare{4};
inline constexpr idl::Method<uint64_t> kUnshare{5};
// Maps a loan as its borrowers do: (request flags, name, length, the PD's address)
inline constexpr idl::Method<uint32_t, uint64_t, uint32_t, uint64_t*> kMap{6};
// (request flags, the PD's address)
inline constexpr idl::Method<uint32_t, uint64_t> kUnmap{7};
// (the PD's address, the new byte, the old one)
inline constexpr idl::Method<uint64_t, uint8_t, uint8_t*> kExchange{8};

}  // namespace ravix::test::borrower
