// How a PD process ended.
#pragma once

#include <string>

namespace ravix::apps {

struct ExitStatus {
  // The code when the application ignores SIGCHLD, or has reaped the process itself.
  static constexpr int kUnknown = -1;

  int code = 0;    // its exit status
  int signal = 0;  // or the signal that killed it

  [[nodiscard]] bool clean() const { return code == 0 && signal == 0; }
};

// "exited with status 1", or "was killed by signal 9".
[[nodiscard]] inline std::string describe(ExitStatus status) {
  if (status.code == ExitStatus::kUnknown) return "ended with an unknown status";
  return status.signal != 0 ? "was killed by signal " + std::to_string(status.signal)
                            : "exited with status " + std::to_string(status.code);
}

}  // namespace ravix::apps
