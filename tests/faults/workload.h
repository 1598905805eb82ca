// A real module whose one method uses much of the shell: thread-local storage, a dependency, a
// block for which the user heap must grow, and a reverse call.
#pragma once

#include <cstdint>
#include <span>

#include "idl/method.h"

namespace ravix::test::workload {

inline constexpr char kName[] = "fault_workload";
// The application's service.
inline constexpr char kServiceName[] = "mirror";

// Of the service, and of the module, which passes it on: (bytes, the same bytes in reverse order)
inline constexpr idl::Method<std::span<const uint8_t>, std::span<uint8_t>> kMirror{0};

}  // namespace ravix::test::workload
