// A test module that watches the platform libraries start and stop.
#pragma once

#include "idl/method.h"

namespace ravix::test::libraries {

inline constexpr char kName[] = "libraries";

// When the PD exits, its console gets "started: ..." with the libraries in the order in which their
// inits ended, and "stopped: ..." in the order in which their deinits began.
inline constexpr idl::Method<> kReportAtExit{0};

}  // namespace ravix::test::libraries
