/*
 * Fills a temporary heap buffer with the list while holding dllinkmutex, and sends it only after
 * the lock is released, so the send holds up no other user of that lock.
 */
#include "ravix_debug/state_log.h"

#include "base/error.h"
#include "base/heap.h"
#include "base/lock.h"
#include "drivers/root_pd.h"
#include "rtld/dl.h"
#include "rtld/link_map.h"
#include "wire/process_state_log.h"

namespace ravix {
namespace {

constexpr int32_t kStateLogSize = 64 << 10;

// The PD is alive: another thread may be unloading a module.
int list_modules(ProcessStateLog& log) {
  ScopedLock lock(dllinkmutex);
  return rtld_update_process_state_log(&log);
}

}  // namespace

int ravix_debug_user_state_log() {
  const auto buffer = malloc_make_array<char>(kStateLogSize);
  if (!buffer) return fail(OMN_ERR_NOMEMORY);

  ProcessStateLog log{.buffer = buffer.get(), .capacity = kStateLogSize};
  // On failure nothing is sent, and the buffer is freed on return.
  RAVIX_TRY(list_modules(log));
  return platform_send_process_state_logbuf(&log);
}

}  // namespace ravix
