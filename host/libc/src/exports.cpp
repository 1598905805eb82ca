// The C library's part of the shell's symbol table.
#include "toolchain/exports.h"

#include "module_calls.h"
#include "ravix_heap/user_heap.h"
#include "toolchain/libc.h"

#define X RAVIX_DECLARE_EXPORT
#include "pure_functions.def"
#undef X

namespace ravix::libc {
namespace {

// clang-format off
const Export kExports[] = {
#define X RAVIX_EXPORT
#include "pure_functions.def"
#undef X

    // The linker overrides these names anyway, but dlsym finds what stands here.
    RAVIX_EXPORT_AS(malloc, userHeap_malloc)
    RAVIX_EXPORT_AS(calloc, userHeap_calloc)
    RAVIX_EXPORT_AS(realloc, userHeap_realloc)
    RAVIX_EXPORT_AS(free, userHeap_free)
    RAVIX_EXPORT_AS(memalign, userHeap_memalign)
    RAVIX_EXPORT_AS(aligned_alloc, userHeap_memalign)
    RAVIX_EXPORT_AS(posix_memalign, userHeap_posix_memalign)
    RAVIX_EXPORT_AS(strdup, strdup)
    RAVIX_EXPORT_AS(strndup, strndup)

    RAVIX_EXPORT_AS(abort, abort)
    RAVIX_EXPORT_AS(__assert_fail, assert_fail)
    RAVIX_EXPORT_AS(__stack_chk_fail, stack_chk_fail)

    RAVIX_EXPORT_AS(__cxa_guard_acquire, cxa_guard_acquire)
    RAVIX_EXPORT_AS(__cxa_guard_release, cxa_guard_release)
    RAVIX_EXPORT_AS(__cxa_guard_abort, cxa_guard_abort)
    RAVIX_EXPORT_AS(__cxa_pure_virtual, cxa_pure_virtual)
    RAVIX_EXPORT_AS(__cxa_thread_atexit, cxa_thread_atexit)

    RAVIX_EXPORT_AS(open, open)
    RAVIX_EXPORT_AS(open64, open)
    RAVIX_EXPORT_AS(close, close)
    RAVIX_EXPORT_AS(read, module_read)
    RAVIX_EXPORT_AS(write, module_write)
    RAVIX_EXPORT_AS(lseek, module_lseek)
    RAVIX_EXPORT_AS(lseek64, module_lseek)
};
// clang-format on

}  // namespace

std::span<const Export> exports() { return kExports; }

}  // namespace ravix::libc
