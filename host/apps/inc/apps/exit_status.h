// How a PD process ended.
#pragma once

namespace ravix::apps {

struct ExitStatus {
  int code = 0;    // its exit status
  int signal = 0;  // or the signal that killed it

  [[nodiscard]] bool clean() const { return code == 0 && signal == 0; }
};

}  // namespace ravix::apps
