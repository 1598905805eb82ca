// The names that a module gets from the shell whoever else defines them, and those it never gets.
#include <algorithm>
#include <string_view>

#include "ZAL/timer.h"
#include "base/log.h"
#include "oxi_portal/wrappers.h"
#include "ravix_heap/user_heap.h"
#include "rtld_services/services.h"
#include "source_name.h"
#include "toolchain/exports.h"

namespace ravix {
namespace {

// clang-format off
const Export kOverrides[] = {
    // A module's blocks belong in the user heap, with its diagnostics.
    RAVIX_EXPORT_AS(__wrap_malloc, userHeap_malloc)
    RAVIX_EXPORT_AS(__wrap_calloc, userHeap_calloc)
    RAVIX_EXPORT_AS(__wrap_realloc, userHeap_realloc)
    RAVIX_EXPORT_AS(__wrap_free, userHeap_free)
    RAVIX_EXPORT_AS(__wrap_memalign, userHeap_memalign)
    RAVIX_EXPORT_AS(malloc, userHeap_malloc)
    RAVIX_EXPORT_AS(calloc, userHeap_calloc)
    RAVIX_EXPORT_AS(realloc, userHeap_realloc)
    RAVIX_EXPORT_AS(free, userHeap_free)
    RAVIX_EXPORT_AS(memalign, userHeap_memalign)
    RAVIX_EXPORT_AS(aligned_alloc, userHeap_memalign)
    RAVIX_EXPORT_AS(posix_memalign, userHeap_posix_memalign)
    // Its sleeps and driver invocations take the same way as the shell's own.
    RAVIX_EXPORT_AS(kavo_timer_sleep, ZAL_timer_sleep)
    RAVIX_EXPORT_AS(kavo_oxi_close, __wrap_kavo_oxi_close)
    RAVIX_EXPORT_AS(kavo_oxi_ohi3, __wrap_kavo_oxi_ohi3)
    RAVIX_EXPORT_AS(kavo_oxi_ohi4, __wrap_kavo_oxi_ohi4)
    RAVIX_EXPORT_AS(kavo_oxi_ohi5, __wrap_kavo_oxi_ohi5)
    RAVIX_EXPORT_AS(kavo_oxi_ohi6, __wrap_kavo_oxi_ohi6)
    RAVIX_EXPORT_AS(kavo_oxi_ohi7, __wrap_kavo_oxi_ohi7)
    RAVIX_EXPORT_AS(kavo_oxi_ohi8, __wrap_kavo_oxi_ohi8)
    RAVIX_EXPORT_AS(kavo_oxi_ohi9, __wrap_kavo_oxi_ohi9)
    RAVIX_EXPORT_AS(kavo_oxi_ohi10, __wrap_kavo_oxi_ohi10)
    RAVIX_EXPORT_AS(kavo_oxi_ohi11, __wrap_kavo_oxi_ohi11)
    RAVIX_EXPORT_AS(kavo_oxi_ohi12, __wrap_kavo_oxi_ohi12)
};
// clang-format on

// Modules map memory through the ZAL calls.
constexpr std::string_view kBlacklist[] = {"mmap", "munmap", "mprotect"};

}  // namespace

int sym_override(const char*, const char* name, uint32_t value, uint32_t* replacement) {
  for (const Export& entry : kOverrides) {
    if (std::string_view(entry.name) != name) continue;
    *replacement = dsp_address(entry.address);
    RAVIX_LOG_AT(ZAL_LOG_RUNTIME_HIGH, kProcessSource, 163, "overriding %s from %p to %p", name,
                 value, *replacement);
    return OMN_SUCCESS;
  }
  return OMN_ERR_NOTFOUND;
}

int sym_blacklists(const char* name) {
  const bool listed = std::count(std::begin(kBlacklist), std::end(kBlacklist), name) != 0;
  return listed ? OMN_SUCCESS : OMN_ERR_NOTFOUND;
}

}  // namespace ravix
