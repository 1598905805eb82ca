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
constinit Driver<ProcessInfoMethod> procinfo;
constinit char* stored_name = nullptr;

void close_locked() {
  if (procinfo.is_open()) u2g_client_close(procinfo.handle());
  procinfo = {};
}

// `name` may be the stored one.
int set_name_locked(const char* name) {
  if (!procinfo.is_open()) {
    procinfo = Driver<ProcessInfoMethod>(u2g_client_open(kProcessInfoDriverName));
  }
  if (!procinfo.is_open()) return fail(OMN_ERR_NODEVICE);
  if (!stored_name) stored_name = malloc_make_array<char>(kNameSize).release();
  if (!stored_name) return fail(OMN_ERR_NOMEMORY);
  if (std_strlcpy(stored_name, name, kNameSize) == 0) return fail(OMN_ERR_FAILED);

  const int code = procinfo.invoke(ProcessInfoMethod::Set, kProcessInfoName, 0, stored_name,
                                   std_strlen(stored_name));
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "ZAL process name set to: %s nErr %d handle 0x%x", stored_name,
            code, procinfo.handle());
  return code == OMN_SUCCESS ? code : fail(code);
}

int zal_uproc_init() {
  return pl_lib_init(_pl_u2g_client) == OMN_SUCCESS ? OMN_SUCCESS : fail(OMN_ERR_NOTREADY);
}

void zal_uproc_deinit() {
  ScopedLock lock(mutex);
  close_locked();
  free(std::exchange(stored_name, nullptr));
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
  return stored_name && *stored_name ? set_name_locked(stored_name) : OMN_SUCCESS;
}

void zal_uproc_close() {
  ScopedLock lock(mutex);
  close_locked();
}

}  // namespace ravix
