#include "modules/talker.h"

#include "../../../platform/zintmsgd/src/ring.h"
#include "base/log.h"
#include "idl/skeleton.h"
#include "ravix_invoke/process.h"
#include "ravix_process/process.h"
#include "test_module.h"
#include "zintmsgd/zintmsgd.h"

namespace ravix::test::talker {
namespace {

int count(int32_t speaker, int32_t lines) {
  constexpr uint32_t kLevels[] = {ZAL_LOG_ERROR, ZAL_LOG_RUNTIME_LOW, ZAL_LOG_RUNTIME_ERROR};
  for (int n = 0; n < lines; ++n) RAVIX_LOG(kLevels[n % 3], "talk %d %d", speaker, n);
  return OMN_SUCCESS;
}

int say(uint32_t level, const char* file, int32_t line, const char* message) {
  ZAL_debug(message, level, *file ? file : nullptr, line);
  return OMN_SUCCESS;
}

int count_under_lock(int32_t lines) {
  ScopedLock lock(current_invoke_process()->lock);
  return count(0, lines);
}

int act_as_crash_handler() {
  zintmsgd_enter_crash();
  RAVIX_LOG(ZAL_LOG_FATAL, "last words");
  zintmsgd_zint_deinit_after_crash();
  return OMN_SUCCESS;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  using idl::on;
  return idl::dispatch(sc, args, on(kCount, count), on(kSay, say),
                       on(kWriteRaw, zintmsgd::ring::zintmsgd_ZAL_debug_hook_v2),
                       on(kCountUnderLock, count_under_lock), on(kGetFilter, zintmsgd_get_filter),
                       on(kActAsCrashHandler, act_as_crash_handler));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::talker
