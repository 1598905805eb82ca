// The platform library "rtld": the linker, and the libraries that it needs once a module is opened.
#include <iterator>

#include "base/log.h"
#include "dsp_ptr.h"
#include "omn_errors.h"
#include "perf/perf.h"
#include "platform_libs/libraries.h"
#include "rtld_services/services.h"
#include "source_name.h"

// The first byte of the image, as the static linker places it.
extern "C" const char __executable_start[];

namespace ravix {
namespace {

// A module that needs one of these gets the shell's own exports.
constexpr const char* builtin[] = {"libc.so", "libgcc.so"};

constexpr pl_lib_getter kNeededLibraries[] = {_pl_platform_fs, _pl_sigverify, _pl_perf};

// What the start of "rtld" fails with when the linker itself does not start.
constexpr int kLinkerFailed = 1;

constinit PerfHandle perf_map_object = nullptr;

// The same line for the linker's own failure and for that of a library it needs.
int fail_start(int code) {
  RAVIX_LOG_AT(ZAL_LOG_ERROR, kProcessSource, 252, "Error %x : RTLD initialization failed\n", code);
  return code;
}

int rtld_init() {
  perf_init("perf_map_object", &perf_map_object);
  if (dlinitex_pie(std::size(builtin), builtin, &shell_service_table(),
                   dsp_address(__executable_start)) != 1)
    return fail_start(kLinkerFailed);

  for (const pl_lib_getter library : kNeededLibraries) {
    if (const int code = pl_lib_init(library)) return fail_start(code);
  }
  return OMN_SUCCESS;
}

// The linker is never stopped, so "perf", which holds its counter, stays too.
void rtld_deinit() {
  pl_lib_deinit(_pl_sigverify);
  pl_lib_deinit(_pl_platform_fs);
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(rtld, rtld_init, rtld_deinit)

int ravix_migrate_cpz(int heap_id, ...) {
  RAVIX_LOG_AT(ZAL_LOG_ERROR, kProcessSource, 292,
               "Error 0x%x: %s: CPZ PD migration is not supported (heap id %d)\n",
               OMN_ERR_UNSUPPORTED, __func__, heap_id);
  return OMN_ERR_UNSUPPORTED;
}

}  // namespace ravix
