// The PD's performance counters, indexed from the newest.
//
// Served at kPerfHandle, and with sessions (idl::in_session) at kPerf1Handle.
#pragma once

#include "idl/method.h"

namespace ravix::zint_perf {

// (index)
inline constexpr idl::Method<uint32_t> kEnable{0};
// (totals in microseconds)
inline constexpr idl::Method<std::span<uint64_t>> kGetUsecs{1};
// (names with their NULs, bytes that all names need, number of names)
inline constexpr idl::Method<std::span<char>, uint32_t*, uint32_t*> kGetKeys{2};

}  // namespace ravix::zint_perf
