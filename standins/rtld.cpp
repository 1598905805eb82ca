// A runtime linker that can load nothing.
#include "platform_libs/libraries.h"
#include "rtld/dl.h"
#include "rtld/link_map.h"

namespace ravix {

r_debug _rtld_debug;

// Holds platform_fs for as long as it is loaded itself, so the two calls must stay a pair.
RAVIX_PLATFORM_LIBRARY(
    rtld, [] { return pl_lib_init(_pl_platform_fs); }, [] { pl_lib_deinit(_pl_platform_fs); })

void* dlopen(const char*, int) { return nullptr; }
void* dlsym(void*, const char*) { return nullptr; }
int dlclose(void*) { return -1; }
int dlinfo(void*, int, uint32_t*) { return -1; }
// The return type is taken from the header's declaration, and the braces give an empty value of
// it.
decltype(dlerror_text()) dlerror_text() { return {}; }
decltype(ravix_get_skel_name(0, nullptr, 0)) ravix_get_skel_name(uint32_t, char*, uint32_t) {
  return {};
}
void rtld_register_notify(rtld_load_hook, rtld_unload_hook) {}

}  // namespace ravix
