// The PD's one handle of the root PD's platform driver.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "oxi_portal/driver.h"
#include "wire/root_pd.h"

namespace ravix::root_pd {

class Connection : public Driver<PlatformMethod> {
 public:
  // Opens the driver unless it is open. Every log line comes through here, so this must neither
  // allocate nor log to the diagnostic sink.
  Connection();

  explicit operator bool() const { return is_open(); }
  // Why there is none: the result of starting the portal library, or of the open.
  [[nodiscard]] int failure() const { return failure_; }

  static void close();

 private:
  int failure_ = OMN_SUCCESS;
};

// One invocation, or `unreachable` without the driver.
template <typename... Args>
int invoke_or(int unreachable, PlatformMethod method, Args... args) {
  const Connection driver;
  return driver ? driver.invoke(method, args...) : unreachable;
}

template <typename... Args>
int invoke(PlatformMethod method, Args... args) {
  return invoke_or(OMN_ERR_NODRIVER, method, args...);
}

// The same, where the lack of the driver goes to the panic hook.
template <typename... Args>
int invoke_or_fail(PlatformMethod method, Args... args) {
  const Connection driver;
  return driver ? driver.invoke(method, args...) : fail(OMN_ERR_NODRIVER);
}

template <typename T>
inline constexpr uint32_t kSizeOf = sizeof(T);

// The source file that the client's lines name, whichever of its files logs them.
extern const char kClientSource[];

}  // namespace ravix::root_pd

#define RAVIX_CLIENT_LOG(level, ...) \
  RAVIX_LOG_AT(level, ::ravix::root_pd::kClientSource, __LINE__, __VA_ARGS__)
