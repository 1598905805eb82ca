// A test module that lends the application the PD's cross-processor signals, by id.
#pragma once

#include "idl/method.h"

namespace ravix::test::signaller {

inline constexpr char kName[] = "signaller";

inline constexpr idl::Method<uint32_t> kCreate{0};
inline constexpr idl::Method<uint32_t> kSignal{1};
// (id, time-out)
inline constexpr idl::Method<uint32_t, uint32_t> kWait{2};

}  // namespace ravix::test::signaller
