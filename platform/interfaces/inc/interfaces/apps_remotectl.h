// Opens and closes the application processor's interfaces. Served at kAppsRemotectlHandle.
#pragma once

#include <tuple>

#include "idl/method.h"

namespace ravix::apps_remotectl {

inline constexpr char kName[] = "apps_remotectl";

// (name, handle, error text, error). An unknown name is still a success of the call.
inline constexpr idl::Method<const char*, uint32_t*, std::span<char>, int32_t*> kOpen{0};
// (handle, error text, error)
inline constexpr idl::Method<uint32_t, std::span<char>, int32_t*> kClose{1};

// Every method, in the order of their numbers.
inline constexpr std::tuple kMethods(kOpen, kClose);

}  // namespace ravix::apps_remotectl
