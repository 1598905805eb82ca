// Opens and closes modules in the PD, and carries two process-wide settings.
//
// Served at kRemotectlHandle, and with sessions (idl::in_session) at kRemotectl1Handle.
#pragma once

#include "idl/method.h"

namespace ravix::remotectl {

enum class Request : uint32_t {
  ThreadParams = 1,  // the priority and the stack size of new threads
  AdaptiveQos = 2,   // the mode
};

// The mode in which the root PD hears of every method, and not only of opens and closes.
inline constexpr uint32_t kAdaptiveQosPerMethod = 2;

// (name or URI, handle, loader's error text, loader's error). A module that cannot be loaded is
// still a success of the call.
inline constexpr idl::Method<const char*, uint32_t*, std::span<char>, int32_t*> kOpen{0};
// (handle, loader's error text, loader's error)
inline constexpr idl::Method<uint32_t, std::span<char>, int32_t*> kClose{1};
// (physical address, size)
inline constexpr idl::Method<uint32_t, uint32_t> kGrowHeap{2};
inline constexpr idl::Method<Request, std::span<const uint32_t>> kSetParam{3};

}  // namespace ravix::remotectl
