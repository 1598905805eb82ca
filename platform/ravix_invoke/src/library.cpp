// The invocation layer as a platform library.
#include <array>

#include "base/error.h"
#include "perf/perf.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

// The application finds these in its list of counters. The times travel with each call instead.
constexpr std::array kCounterNames{"perf_invoke_count", "perf_map_header",  "perf_map_pages",
                                   "perf_get_args",     "perf_mod_invoke",  "perf_put_args",
                                   "perf_clean_cache",  "perf_unmap_pages", "perf_hdr_unmap",
                                   "perf_rsp"};
constinit std::array<PerfHandle, kCounterNames.size()> counters;

int create_counters() {
  for (size_t index = 0; index < counters.size(); ++index)
    RAVIX_TRY(perf_init(kCounterNames[index], &counters[index]));
  return OMN_SUCCESS;
}

void ravix_invoke_deinit() {
  pl_lib_deinit(_pl_perf);
  pl_lib_deinit(_pl_ravix_mem);
}

int ravix_invoke_init() {
  if (pl_lib_init(_pl_perf)) {
    pl_lib_deinit(_pl_perf);
    return fail(OMN_ERR_NOTREADY);
  }
  if (pl_lib_init(_pl_ravix_mem) || create_counters()) {
    ravix_invoke_deinit();
    return fail(OMN_ERR_NOTREADY);
  }
  return OMN_SUCCESS;
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(ravix_invoke, ravix_invoke_init, ravix_invoke_deinit)

}  // namespace ravix
