// A test module that watches the platform libraries start and stop.
#pragma once

#include "idl/method.h"

namespace ravix::test::libraries {

inline constexpr char kName[] = "libraries";

// When the PD exits, its console gets "started: ..." with the libraries in the order in which their
// inits ended, "held after the start: ..." with the references of each library that was held when
// the start-up list had started, "stopped: ..." in the order in which their deinits began, and
// "held at exit: ..." with the references that were still held then, each as " name=count".
inline constexpr idl::Method<> kReportAtExit{0};

}  // namespace ravix::test::libraries
