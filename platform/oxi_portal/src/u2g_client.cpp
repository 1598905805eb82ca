#include "oxi_portal/u2g_client.h"

#include <utility>

#include "ZAL/std.h"
#include "base/error.h"
#include "channel.h"
#include "kavo/system.h"
#include "mbclient.h"
#include "oxi_portal/wrappers.h"
#include "platform_libs/libraries.h"
#include "portal_log.h"

namespace ravix {
namespace {

using namespace portal;

constexpr int kDriverNameSize = 128;
constexpr uint32_t kMethodMigrate = 0xbdd;

int forward(int handle, uint32_t method, uint32_t word) {
  return u2g_client_handle_invoke(handle, method, {&word, 1});
}

void run_atexit(void*) {
  ScopedLock lock(gchan.mutex);
  const ExitCallback callback = gchan.on_exit;
  lock.unlock();
  callback();
}

int u2g_client_start_locked() {
  if (gchan.started) return OMN_SUCCESS;
  const int pid = kavo_process_get_id();
  const int code = gchan.client
                       ? mbclient_start(*gchan.client, pid)
                       : mbclient_create(pid, {run_atexit}, ClientType::Drivers, gchan.client);
  if (code != OMN_SUCCESS) {
    PORTAL_LOG_FAILURE("u2g_client", 143, "Error 0x%x: %s failed for DSP PID 0x%x\n", code,
                       __func__, pid);
    return code;
  }
  gchan.started = true;
  return OMN_SUCCESS;
}

int start_portal() {
  ScopedLock lock(gchan.mutex);
  return u2g_client_start_locked();
}

bool track(int handle) {
  ScopedLock lock(gchan.mutex);
  if (!gchan.handles.add(handle)) return false;
  ++gchan.open_handles;
  return true;
}

HandleTable tracked_handles() {
  ScopedLock lock(gchan.mutex);
  return gchan.handles;
}

int open_and_track(const char* name, int& handle) {
  const bool through_portal = gchan.portal_mode;
  if (through_portal) RAVIX_TRY(start_portal());
  const auto invoke = [through_portal](int target, uint32_t method, uint32_t word) {
    return through_portal ? forward(target, method, word)
                          : __wrap_kavo_oxi_ohi4(0, target, method, word);
  };

  handle = invoke(KAVO_OXI_OPEN_DEVICE, KAVO_OXI_METHOD_OPEN, dsp_address(name));
  if (handle < 0) return fail(OMN_ERR_NOHANDLE);
  if (track(handle)) return OMN_SUCCESS;

  const int code = fail(OMN_ERR_NOSLOT);
  invoke(handle, KAVO_OXI_METHOD_CLOSE, handle);
  return code;
}

int u2g_client_open_ex(const char* name) {
  char copy[kDriverNameSize];
  std_strlcpy(copy, name, sizeof copy);

  int handle = -1;
  if (const int code = open_and_track(copy, handle)) {
    PORTAL_LOG_FAILURE("u2g_client", 196, "Error 0x%x: %s failed for %s\n", code, __func__, copy);
    return -1;
  }
  return handle;
}

int u2g_init() {
  ScopedLock lock(gchan.mutex);
  gchan.handles = {};
  gchan.open_handles = 0;
  gchan.on_exit = {};
  gchan.portal_mode = gchan.stopping = gchan.bypass = false;
  for (CallCounter* calls : {&gchan.portal_calls, &gchan.untracked_calls, &gchan.direct_calls}) {
    calls->reset();
  }
  return OMN_SUCCESS;
}

void u2g_deinit() {
  gchan.started = false;
  if (!gchan.client) return;
  gchan.stopping = true;
  mbclient_destroy(gchan.client);
  gchan.client = nullptr;
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(u2g_client, u2g_init, u2g_deinit)

int u2g_client_open(const char* name) { return u2g_client_open_ex(name); }

void u2g_client_close(int handle) {
  // A running portal needs the slot to route the close, and frees it itself.
  if (!gchan.started) u2g_reset_client_handle_locked(handle);
  if (const int code = __wrap_kavo_oxi_close(handle)) {
    PORTAL_LOG_FAILURE("u2g_client", 228, "%s: failed for handle 0x%x, nErr 0x%x\n", __func__,
                       handle, code);
  }
}

void u2g_reset_client_handle_locked(int handle) {
  ScopedLock lock(gchan.mutex);
  if (gchan.handles.remove(handle)) --gchan.open_handles;
}

int u2g_client_atexit(void (*callback)(void*), void* arg) {
  ScopedLock lock(gchan.mutex);
  const bool vacant = gchan.on_exit.fn == nullptr;
  if (vacant) gchan.on_exit = {callback, arg};
  lock.unlock();
  return vacant ? OMN_SUCCESS : fail(OMN_ERR_ALREADY);
}

int u2g_client_migrate() {
  gchan.portal_mode = true;
  RAVIX_TRY(start_portal());
  const HandleTable handles = tracked_handles();
  for (const int handle : handles.slots()) {
    if (handle != HandleTable::kFree) forward(handle, kMethodMigrate, 0);
  }
  return OMN_SUCCESS;
}

int u2g_client_stop() {
  if (gchan.started) {
    mbclient_suspend(*gchan.client);
    gchan.started = false;
  }
  return OMN_SUCCESS;
}

int u2g_client_start(int pid) {
  ScopedLock lock(gchan.mutex);
  if (gchan.started || !gchan.client) return OMN_SUCCESS;
  RAVIX_TRY(mbclient_start(*gchan.client, pid));
  gchan.started = true;
  return OMN_SUCCESS;
}

void u2g_client_stats(uint64_t* read, uint64_t* written, uint64_t* write_time_us) {
  if (!gchan.started) return;
  const PipeStats stats = mbclient_stats(*gchan.client);
  if (read) *read = stats.read;
  if (written) *written = stats.written;
  if (write_time_us) *write_time_us = stats.write_time_us;
}

}  // namespace ravix
