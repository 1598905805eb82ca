// What the shell lends the runtime linker.
#include <atomic>
#include <utility>

#include "ZAL/debug.h"
#include "ZAL/mmap.h"
#include "ZAL/par.h"
#include "apps_std/apps_std.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/principal.h"
#include "drivers/loader_services.h"
#include "drivers/power_votes.h"
#include "rtld/dl.h"
#include "rtld_services/services.h"
#include "rtld_uimg_mem/island.h"
#include "security/library_version.h"
#include "security/sigverify.h"

namespace ravix {
namespace {

// The linker reads as far as the length says, and that is only the application processor's word.
int open_mapped_file(const char* variable, const char* separator, const char* path,
                     const char* mode, int* fd, int* length) {
  RAVIX_TRY(apps_std_fopen_with_env_fd(variable, separator, path, mode, fd, length));
  uint32_t mapped = 0;
  if (zint_mmap_fd_getinfo(*fd, &mapped) != OMN_SUCCESS || std::cmp_less_equal(*length, mapped))
    return OMN_SUCCESS;  // an unknown descriptor fails when the linker maps it

  apps_std_fclose_fd(*fd);
  return OMN_ERR_BADSIZE;
}

// Files, memory and mappings are left to the standard library.
constexpr rtld_vtbl kServiceTable = {
    .log = ZAL_debug_v2,
    .verify = {SigVerify_start, SigVerify_verifyseg, SigVerify_stop},
    .island_heaps = {{rtld_uimg_mem_rx_malloc, rtld_uimg_mem_rx_free, rtld_uimg_mem_rx_mprotect},
                     {rtld_uimg_mem_rw_malloc, rtld_uimg_mem_rw_free, rtld_uimg_mem_rw_mprotect}},
    .stream_hash = {SigVerify_Streamhash_Init, SigVerify_Streamhash_Stream,
                    SigVerify_Streamhash_Finalize},
    .post = ZAL_par_post,
    .collect = ZAL_par_collect,
    .block = ZAL_par_block,
    .unblock = ZAL_par_unblock,
    .sem_init = ZAL_par_sem_init,
    .sem_close = ZAL_par_sem_close,
    .sem_down = ZAL_par_sem_down,
    .sem_up = ZAL_par_sem_up,
    .sym_override = sym_override,
    .sym_blacklist = sym_blacklists,
    .island_map = {rtld_umman_mmap, rtld_umman_munmap, rtld_umman_mprotect},
    .time_us = now_us,
    .check_version = version_verification,
    .island_mmap2 = rtld_umman_mmap2,
    .mapped_open = {open_mapped_file, apps_std_fclose_fd, ZAL_mmap_get, ZAL_mmap_put,
                    platform_get_memio_support},
    .shared_mmap = rtld_mmap_shared_oxi,
    .shared_munmap = rtld_munmap_shared_oxi,
    .release_votes = ravix_release_skel_vote,
    .map_shell_symtab = rtld_map_shell_symtab_oxi,
    .unmap_shell_symtab = rtld_unmap_shell_symtab_oxi,
};

constinit std::atomic<int> memio_support = 1;

}  // namespace

const rtld_vtbl& shell_service_table() { return kServiceTable; }

// The device's own load (the OEM configuration, and what it needs) reads only the DSP's own files,
// which the application processor has no say in. Any other open is the caller's, whatever the name.
int platform_get_memio_support(const char*) {
  return works_for_device() ? 0 : memio_support.load(std::memory_order_relaxed);
}

void platform_set_memio_support(int value) {
  memio_support.store(value, std::memory_order_relaxed);
}

}  // namespace ravix
