// The platform's version and the chip's identity.
#pragma once

#include "idl/method.h"

namespace ravix::rpcversion1 {

inline constexpr char kUri[] = RAVIX_SESSION_URI(rpcversion1);

inline constexpr idl::Method<std::span<char>> kGet{2};
inline constexpr idl::Method<uint32_t*> kGetSerialNum{3};
inline constexpr idl::Method<uint32_t*, uint16_t*> kGetSerialAndOemId{4};

}  // namespace ravix::rpcversion1
