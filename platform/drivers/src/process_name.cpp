// The "zal_uproc" library: gives the PD a readable name in the operating system's records.
#include "ZAL/std.h"
#include "base/error.h"
#include "base/heap.h"
#include "base/lock.h"
#include "drivers/root_pd.h"
#include "oxi_portal/u2g_client.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

constexpr int kNameSize = 80;

constinit Mutex mutex;  // guards the two below
constinit Driver<ProcessInfoMethod> zal_uproc_handle;
constinit char* zal_uproc_name = nullptr;

void close_locked() {
  if (zal_uproc_handle.is_open()) u2g_client_close(zal_uproc_handle.handle());
  zal_uproc_handle = {};
}

// `name` may be the stored one.
int set_name_locked(const char* name) {
  if (!zal_uproc_handle.is_open()) {
    zal_uproc_handle = Driver<ProcessInfoMethod>(u2g_client_open(kProcessInfoDriverName));
  }
  if (!zal_uproc_handle.is_open()) return fail(OMN_ERR_NODEVICE);
  if (!zal_uproc_name) zal_uproc_name = malloc_make_array<char>(kNameSize).release();
  if (!zal_uproc_name) return fail(OMN_ERR_NOMEMORY);
  if (std_strlcpy(zal_uproc_name, name, kNameSize) == 0) return fail(OMN_ERR_FAILED);

  const int code = zal_uproc_handle.invoke(ProcessInfoMethod::Set, kProcessInfoName, 0,
                                           zal_uproc_name, std_strlen(zal_uproc_name));
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "ZAL process name set to: %s nErr %d handle 0x%x", zal_uproc_name,
            code, zal_uproc_handle.handle());
  return code == OMN_SUCCESS ? code : fail(code);
}

int zal_uproc_init() {
  return pl_lib_init(_pl_u2g_client) == OMN_SUCCESS ? OMN_SUCCESS : fail(OMN_ERR_NOTREADY);
}

void zal_uproc_deinit() {
  ScopedLock lock(mutex);
  close_locked();
  free(std::exchange(zal_uproc_name, nullptr));
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(zal_uproc, zal_uproc_init, zal_uproc_deinit)

extern "C" int ZAL_set_process_name(const char* name) {
  if (!name) return fail(OMN_ERR_BADPTR);
  ScopedLock lock(mutex);
  return set_name_locked(name);
}

int zal_uproc_reset_procinfo() {
  ScopedLock lock(mutex);
  return zal_uproc_name && *zal_uproc_name ? set_name_locked(zal_uproc_name) : OMN_SUCCESS;
}

void zal_uproc_close() {
  ScopedLock lock(mutex);
  close_locked();
}

}  // namespace ravix
