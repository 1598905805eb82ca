// The root PD of one test, met by a PD that has not asked a root PD anything yet.
#pragma once

#include "platform_libs/libraries.h"
#include "support/root_pd.h"

namespace ravix::test {

// The shell keeps its platform-driver handle and its own votes until "platform_oxi" stops, and
// each test installs a root PD of its own. So this also does what that stop does, whether or not
// the library was started: else the last test's driver would answer, and its votes would stand.
struct NewRootPd : RootPd {
  explicit NewRootPd(const root::DeviceConfig& device = {}, const root::PdSetup& pd = {})
      : RootPd(device, pd) {
    _pl_platform_oxi()->deinit();
  }
};

}  // namespace ravix::test
