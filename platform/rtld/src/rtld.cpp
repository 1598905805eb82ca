// The linker's state, and its start with the shell as the first object.
#include "diagnostics.h"
#include "drivers/root_pd.h"
#include "dynamic.h"
#include "exports/exports.h"
#include "loading_entries.h"
#include "relocate.h"
#include "state.h"
#include "tls.h"

namespace ravix {
namespace {

constexpr uint32_t kShellTlsAlignment = 8;

constinit std::atomic<bool> started = false;
constinit mapbases dl_mmap_info;

int describe_shell(uint32_t base) {
  dl_mmap_info = {.elf_base = 0, .base = base, .write_base = base, .size = UINT32_MAX - base};
  rtld_obj& shell = _rtld_objself;
  shell.path = kShellObjectPath;
  shell.path_length = sizeof(kShellObjectPath) - 1;
  shell.regions = {&dl_mmap_info, 1};
  // The shell keeps its per-thread data under keys, so its own block is empty.
  shell.tls = {.module = kShellTlsModule, .alignment = kShellTlsAlignment};
  shell.is_main_program = true;
  shell.dynamic = dsp_address(make_shell_dynamic_section(base));
  return shell.dynamic != 0 ? _rtld_digest_dynamic(shell) : -1;
}

void bind_shell() {
  _rtld_relocate_plt_objects(_rtld_objself);
  if (const int result = _rtld_relocate_tls(_rtld_objself); result == 0)
    RTLD_TRACE("ERROR: _rtld_relocate_tls returns: %d", result);
}

// Being first on the main list is what makes every module bind to the shell's exports first.
int enlist_shell() {
  _rtld_linkmap_add(_rtld_objself);
  _rtld_objself.refcount = 1;
  _rtld_objself.on_main_list = true;
  return _rtld_objlist_add(_rtld_list_main, _rtld_objself);
}

}  // namespace

constinit RecursiveMutex dlmutex;
constinit Mutex dlscopemutex;
constinit List<rtld_obj> _rtld_objlist;
constinit rtld_objlist _rtld_list_main;
constinit rtld_objlist _rtld_list_global;
constinit rtld_obj _rtld_objself;
constinit elf::Sym _rtld_sym_zero{};
constinit uint32_t g_mcdm_caps = 0;
constinit dlNotify _rtld_notify{};

void loader_lock() { dlmutex.lock(); }
void loader_unlock() { dlmutex.unlock(); }

void rtld_register_notify(rtld_load_hook load, rtld_unload_hook unload) {
  ScopedLock lock(dlmutex);
  _rtld_notify = {load, unload};
}

int dlinitex_pie(int count, const char* const* builtin, const rtld_vtbl* table, uint32_t base) {
  if (started.exchange(true)) return 1;
  _rtld_error_clear();
  if (!_rtld_set_vtbl(table) || !_rtld_init_builtin(count, builtin)) return 0;

  if (describe_shell(base) != 0) return 0;
  bind_shell();
  _rtld_add_paths(_rtld_default_paths, ".");
  _rtld_debug.r_brk = _rtld_debug_state;
  if (enlist_shell() != 0) return 0;
  _rtld_sym_zero = elf::absolute_symbol(0 - base);
  _rtld_debug_state();
  // Without an answer the word stays 0, which restricts nothing.
  static_cast<void>(ravix_get_mcdm_caps(&g_mcdm_caps));
  return 1;
}

int dlinitex(int count, const char* const* builtin, const rtld_vtbl* table) {
  return dlinitex_pie(count, builtin, table, 0);
}

int dlinit(int count, const char* const* builtin) { return dlinitex(count, builtin, nullptr); }

void dldeinit() {
  _rtld_deinit_builtin();
  free_loading_entries();
}

}  // namespace ravix
