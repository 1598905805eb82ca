#include "base/thread.h"
#include "exports/exports.h"
#include "rtld/dl.h"

#define X RAVIX_DECLARE_EXPORT
#include "export_list.def"
#undef X

namespace ravix {
namespace {

// clang-format off
const Export kExports[] = {
#define X RAVIX_EXPORT
#include "export_list.def"
#undef X

    // The host's C library has these names too.
    RAVIX_EXPORT_AS(dlopen, dlopen)
    RAVIX_EXPORT_AS(dlopenbuf, dlopenbuf)
    RAVIX_EXPORT_AS(dlclose, dlclose)
    RAVIX_EXPORT_AS(dlsym, dlsym)
    RAVIX_EXPORT_AS(dladdr, dladdr)
    RAVIX_EXPORT_AS(dlinfo, dlinfo)
    RAVIX_EXPORT_AS(dlerror, dlerror)
    RAVIX_EXPORT_AS(__dl_cxa_refcount, __dl_cxa_refcount)
    RAVIX_EXPORT_AS(__tls_get_addr, __tls_get_addr)

    // A module's thread, and the destructor of a module's key, work for whom their creator works; a
    // key's values are set only by work for that principal.
    RAVIX_EXPORT_AS(kavo_thread_create, create_inheriting_thread)
    RAVIX_EXPORT_AS(kavo_tls_create_key, create_inheriting_key)
    RAVIX_EXPORT_AS(kavo_tls_delete_key, delete_inheriting_key)
    RAVIX_EXPORT_AS(kavo_tls_set_specific, set_inheriting_value)
};
// clang-format on

}  // namespace

std::span<const Export> platform_exports() { return kExports; }

}  // namespace ravix
