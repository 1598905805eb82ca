#include "slow_start.h"

#include "base/clock.h"
#include "drivers/root_pd.h"
#include "kavo/system.h"
#include "omn_errors.h"
#include "slot.h"

namespace ravix::test::slow_start {
namespace {

constexpr uint64_t kPatienceUs = 20'000'000;
constexpr uint64_t kPauseUs = 200;

bool reverse_call_waits() {
  ScopedLock lock(listener::state_mutex);
  listener::listener_request* request = nullptr;
  return listener::get_listener_caller_thread(request) == OMN_SUCCESS && request;
}

int hold() {
  PropertyHandle directory{};
  PropertyValue result{};
  if (KUBSYS_GetKUBPropertyHandleStr(kDirectory, &directory) != 0 ||
      KUBSYS_GetPropertyValue(&directory, kResult, 0, &result) != 0)
    return OMN_SUCCESS;

  for (const uint64_t start = now_us(); !reverse_call_waits(); kavo_timer_sleep(kPauseUs)) {
    if (now_us() - start > kPatienceUs) return OMN_ERR_FAILED;
  }
  return static_cast<int>(result.value);
}

}  // namespace

// ravix_uprocess_dispatchu
extern "C" int __real__ZN5ravix24ravix_uprocess_dispatchuEv();
extern "C" int __wrap__ZN5ravix24ravix_uprocess_dispatchuEv() {
  const int code = hold();
  return code ? code : __real__ZN5ravix24ravix_uprocess_dispatchuEv();
}

}  // namespace ravix::test::slow_start
