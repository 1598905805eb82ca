// What the shell lends the runtime linker.
#include <atomic>

#include "ZAL/debug.h"
#include "ZAL/mmap.h"
#include "ZAL/par.h"
#include "apps_std/apps_std.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/principal.h"
#include "drivers/loader_services.h"
#include "drivers/power_votes.h"
#include "dsp_ptr.h"
#include "ravix_invoke/buffer_ref.h"
#include "rtld/dl.h"
#include "rtld_services/services.h"
#include "rtld_uimg_mem/island.h"
#include "security/library_version.h"
#include "security/sigverify.h"

namespace ravix {
namespace {

// Tells how far the mapping that the get holds reaches, which is what the linker may read. A
// descriptor that is not mapped reaches nowhere.
int map_file(int fd, void** address, uint32_t* length) {
  RAVIX_TRY(ZAL_mmap_get(fd, address, nullptr));
  uint32_t start = 0;
  const bool mapped =
      *address && ravix_buffer_ref(fd, BufferRef::Query, &start, length, nullptr) == OMN_SUCCESS;
  if (!mapped || start != dsp_address(*address)) *length = 0;
  return OMN_SUCCESS;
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
    .mapped_open = {apps_std_fopen_with_env_fd, apps_std_fclose_fd, map_file, ZAL_mmap_put,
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
