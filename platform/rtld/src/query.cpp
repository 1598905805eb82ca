// Questions about a handle: where one of its symbols is, and how the module is placed.
#include <optional>

#include "address.h"
#include "diagnostics.h"
#include "state.h"
#include "symbol.h"
#include "tls.h"

namespace ravix {
namespace {

// The handles that stand for the calling module.
enum class CallerScope : uint32_t {
  Alone = 0,
  SelfThenNeeded = 0xfffffffd,
  Default = 0xfffffffe,
  Needed = 0xffffffff,
};

// Only the low word counts, so that (void*)-1 means the same whatever the width of a pointer.
std::optional<CallerScope> caller_scope(const void* handle) {
  const auto scope = static_cast<CallerScope>(reinterpret_cast<uintptr_t>(handle));
  if (scope == CallerScope::Alone || scope >= CallerScope::SelfThenNeeded) return scope;
  return std::nullopt;
}

Definition look_from(const rtld_obj& caller, CallerScope scope, const SymbolName& name) {
  if (scope == CallerScope::Default) return _rtld_symlook_default(name, caller, Reference::Plain);
  Definition found{};
  const auto look_in = [&](const rtld_obj& obj) {
    if (!found) found = _rtld_symlook_obj(name, obj, Reference::Plain);
  };
  if (scope != CallerScope::Needed) look_in(caller);
  if (scope != CallerScope::Alone) caller.for_each_needed(look_in);
  return found;
}

// Empty when there is no object to start from.
std::optional<Definition> look_up(const void* handle, const SymbolName& name,
                                  const void* return_address) {
  if (const auto scope = caller_scope(handle)) {
    if (const rtld_obj* caller = _rtld_obj_from_addr(return_address))
      return look_from(*caller, *scope, name);
    RTLD_FAIL("cannot determine caller's shared object");
    return std::nullopt;
  }
  if (handle == _rtld_objmain) return _rtld_symlook_list(name, _rtld_list_main, Reference::Plain);
  const rtld_obj* obj = _rtld_dlcheck(handle);
  if (!obj) return std::nullopt;
  return _rtld_symlook_obj(name, *obj, Reference::Plain);
}

void* address_of(const Definition& definition) {
  const elf::Sym& symbol = *definition.symbol;
  if (symbol.type() == elf::SymbolType::Tls)
    return _rtld_tls_get_addr(definition.obj->tls.module, symbol.st_value);
  return dsp_pointer(_rtld_elfva_to_sysva(*definition.obj, symbol.st_value));
}

int query_layout(const void* handle, bool with_dependencies, uint32_t& out) {
  if (caller_scope(handle)) {
    out = 0;
    return 0;
  }
  ScopedLock lock(dlscopemutex);
  const rtld_obj* obj = _rtld_dlcheck(handle);
  if (!obj) return -1;
  const auto* member = obj->dag_members.find_if(
      [](const rtld_objlist_entry& entry) { return entry.obj->layout != Layout::Ordinary; });
  out = static_cast<uint32_t>((with_dependencies && member ? member->obj : obj)->layout);
  return 0;
}

struct LoadExtent {
  uint32_t address;
  uint32_t size;
  size_t regions;
};

// All zeros for an unknown handle.
LoadExtent extent_of(const void* handle) {
  ScopedLock lock(dllinkmutex);
  for (const link_map* entry = _rtld_debug.r_map; entry; entry = entry->l_next) {
    if (entry->l_owner != handle) continue;
    LoadExtent extent = {static_cast<uint32_t>(entry->l_addr), 0, entry->l_owner->regions.size()};
    for (const mapbases& region : entry->l_owner->regions) extent.size += region.size;
    return extent;
  }
  return {};
}

}  // namespace

void* dlsym(void* handle, const char* name) {
  if (!name) {
    RTLD_FAIL("invalid name passed to dlsym");
    return nullptr;
  }
  ScopedLock lock(dlmutex);
  if (is_blacklisted(name)) {
    RTLD_FAIL("symbol %s is blacklisted", name);
    return nullptr;
  }
  const auto found = look_up(handle, SymbolName(name), __builtin_return_address(0));
  if (!found) return nullptr;
  if (*found) return address_of(*found);
  RTLD_REFUSE("Undefined symbol \"%s\"", name);  // the module's own symbol table says so
  return nullptr;
}

int dlinfo(void* handle, int request, uint32_t* out) {
  if (!out) return RTLD_FAIL("NULL output pointer in dlinfo");
  switch (request) {
    case RTLD_DI_LAYOUT:
    case RTLD_DI_DAG_LAYOUT:
      return query_layout(handle, request == RTLD_DI_DAG_LAYOUT, *out);
    case RTLD_DI_LOAD_ADDRESS:
      *out = get_module_load_address(handle);
      return *out != 0 ? 0 : -1;
    case RTLD_DI_LOAD_SIZE:
      *out = get_module_load_size(handle);
      return *out != 0 ? 0 : -1;
    default:
      return RTLD_FAIL("unrecognized request");
  }
}

uint32_t get_module_load_address(const void* handle) {
  const LoadExtent extent = extent_of(handle);
  if (extent.regions <= 1) return extent.address;
  RTLD_FAIL("can't calc load address, elf split into multiple blocks");
  return 0;
}

uint32_t get_module_load_size(const void* handle) { return extent_of(handle).size; }

}  // namespace ravix
