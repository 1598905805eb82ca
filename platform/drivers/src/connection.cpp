#include "connection.h"

#include <atomic>

#include "base/lock.h"
#include "base/thread.h"
#include "oxi_portal/u2g_client.h"
#include "platform_libs/libraries.h"

namespace ravix::root_pd {
namespace {

constexpr int kClosed = -1;

constinit std::atomic<int> platform_driver_handle = kClosed;
constinit std::atomic<bool> portal_started = false;
// A library that another thread is still starting answers as if it had failed.
constinit Mutex start_mutex;

// The reference is never given back: lines are logged until the very end.
int start_portal() {
  if (portal_started.load(std::memory_order_acquire)) return OMN_SUCCESS;
  ScopedLock lock(start_mutex);
  if (portal_started.load(std::memory_order_relaxed)) return OMN_SUCCESS;
  RAVIX_TRY(pl_lib_init(_pl_u2g_client));
  portal_started.store(true, std::memory_order_release);
  return OMN_SUCCESS;
}

// The device's ceiling holds over every thread that the shell makes (base/thread.h). The PD learns
// it here, before it starts any thread of its own but the heaps' collectors at 192.
void learn_priority_ceiling(int handle) {
  int32_t ceiling = 0;
  if (Driver<PlatformMethod>(handle).invoke(PlatformMethod::PriorityCeiling, &ceiling) != 0) return;
  if (ceiling >= KAVO_PRIORITY_HIGHEST && ceiling <= KAVO_PRIORITY_LOWEST)
    set_thread_priority_ceiling(static_cast<uint16_t>(ceiling));
}

// Whoever finds the handle finds the ceiling too.
int open_driver() {
  int known = platform_driver_handle.load(std::memory_order_acquire);
  if (known != kClosed) return known;
  const int opened = u2g_client_open(kPlatformDriverName);
  if (opened <= 0) return opened;
  learn_priority_ceiling(opened);
  if (platform_driver_handle.compare_exchange_strong(known, opened, std::memory_order_acq_rel))
    return opened;
  u2g_client_close(opened);  // another thread was first
  return known;
}

}  // namespace

Connection::Connection() : failure_(start_portal()) {
  if (failure_ != OMN_SUCCESS) return;
  Driver::operator=(Driver(open_driver()));
  if (!is_open()) failure_ = handle();
}

void Connection::close() {
  const int handle = platform_driver_handle.exchange(kClosed);
  if (handle != kClosed) u2g_client_close(handle);
}

}  // namespace ravix::root_pd
