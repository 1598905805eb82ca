// The C library's part of the shell's symbol table.
#include "toolchain/exports.h"

#include "files.h"
#include "module_calls.h"
#include "ravix_heap/user_heap.h"
#include "streams.h"
#include "toolchain/libc.h"

#define X RAVIX_DECLARE_EXPORT
#include "pure_functions.def"
#include "stream_functions.def"
#undef X

// A call that takes an offset has a second name, which _FILE_OFFSET_BITS=64 selects.
#define EXPORT_WITH_64(name, entity) RAVIX_EXPORT_AS(name, entity) RAVIX_EXPORT_AS(name##64, entity)

namespace ravix::libc {
namespace {

// clang-format off
const Export kExports[] = {
#define X RAVIX_EXPORT
#include "pure_functions.def"
#include "stream_functions.def"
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
    RAVIX_EXPORT_AS(reallocarray, reallocarray)
    RAVIX_EXPORT_AS(getenv, getenv)

    RAVIX_EXPORT_AS(abort, abort)
    RAVIX_EXPORT_AS(exit, exit)
    RAVIX_EXPORT_AS(__assert_fail, assert_fail)
    RAVIX_EXPORT_AS(__stack_chk_fail, stack_chk_fail)

    RAVIX_EXPORT_AS(__cxa_guard_acquire, cxa_guard_acquire)
    RAVIX_EXPORT_AS(__cxa_guard_release, cxa_guard_release)
    RAVIX_EXPORT_AS(__cxa_guard_abort, cxa_guard_abort)
    RAVIX_EXPORT_AS(__cxa_pure_virtual, cxa_pure_virtual)
    RAVIX_EXPORT_AS(__cxa_thread_atexit, cxa_thread_atexit)

    EXPORT_WITH_64(open, module_open)
    RAVIX_EXPORT_AS(__open_2, module_open)
    RAVIX_EXPORT_AS(__open64_2, module_open)
    RAVIX_EXPORT_AS(close, close)
    RAVIX_EXPORT_AS(read, module_read)
    RAVIX_EXPORT_AS(__read_chk, module_read_chk)
    RAVIX_EXPORT_AS(write, module_write)
    EXPORT_WITH_64(lseek, module_lseek)
    EXPORT_WITH_64(ftruncate, module_ftruncate)
    EXPORT_WITH_64(fcntl, module_fcntl)
    RAVIX_EXPORT_AS(isatty, module_isatty)

    EXPORT_WITH_64(fstat, module_fstat)
    EXPORT_WITH_64(stat, module_stat)
    EXPORT_WITH_64(lstat, module_stat)
    EXPORT_WITH_64(statvfs, module_statvfs)
    RAVIX_EXPORT_AS(access, module_access)
    RAVIX_EXPORT_AS(mkdir, module_mkdir)
    RAVIX_EXPORT_AS(rmdir, module_rmdir)
    RAVIX_EXPORT_AS(remove, module_remove)
    RAVIX_EXPORT_AS(unlink, module_remove)
    RAVIX_EXPORT_AS(rename, module_rename)
    RAVIX_EXPORT_AS(opendir, module_opendir)
    EXPORT_WITH_64(readdir, module_readdir)
    RAVIX_EXPORT_AS(closedir, module_closedir)

    RAVIX_EXPORT_AS(stdin, module_stdin)
    RAVIX_EXPORT_AS(stdout, module_stdout)
    RAVIX_EXPORT_AS(stderr, module_stderr)
    EXPORT_WITH_64(fopen, module_fopen)
    RAVIX_EXPORT_AS(fdopen, module_fdopen)
    EXPORT_WITH_64(freopen, module_freopen)
    RAVIX_EXPORT_AS(fclose, module_fclose)
    RAVIX_EXPORT_AS(fileno, module_fileno)
    RAVIX_EXPORT_AS(printf, module_printf)
    RAVIX_EXPORT_AS(vprintf, module_vprintf)
    RAVIX_EXPORT_AS(__printf_chk, module_printf_chk)
    RAVIX_EXPORT_AS(__vprintf_chk, module_vprintf_chk)
    RAVIX_EXPORT_AS(puts, module_puts)
    RAVIX_EXPORT_AS(putchar, module_putchar)
    RAVIX_EXPORT_AS(getchar, module_getchar)
    RAVIX_EXPORT_AS(perror, module_perror)
    RAVIX_EXPORT_AS(getdelim, module_getdelim)
    RAVIX_EXPORT_AS(__getdelim, module_getdelim)
    RAVIX_EXPORT_AS(getline, module_getline)
    RAVIX_EXPORT_AS(asprintf, module_asprintf)
    RAVIX_EXPORT_AS(vasprintf, module_vasprintf)
    RAVIX_EXPORT_AS(__asprintf_chk, module_asprintf_chk)
    RAVIX_EXPORT_AS(__vasprintf_chk, module_vasprintf_chk)
};
// clang-format on

}  // namespace

std::span<const Export> exports() { return kExports; }

}  // namespace ravix::libc
