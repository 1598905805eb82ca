// The chain of all objects, and the link map that mirrors it for debuggers.
#include "diagnostics.h"
#include "state.h"

namespace ravix {
namespace {

// A second place for a debugger to stop, which names the object.
[[gnu::noinline]] void _rtld_debug_load(bool added, const char* path, uintptr_t address) {
  asm volatile("" : : "r"(added), "r"(path), "r"(address) : "memory");
}

// Holds the locks for one change, and tells a debugger before and after it.
class LinkMapChange {
 public:
  explicit LinkMapChange(LinkMapState state) { announce(state); }
  ~LinkMapChange() { announce(LinkMapState::Consistent); }

 private:
  static void announce(LinkMapState state) {
    _rtld_debug.r_state = state;
    _rtld_debug_state();
  }

  ScopedLock<Mutex> scope_lock_{dlscopemutex};
  ScopedLock<Mutex> link_lock_{dllinkmutex};
};

// The first byte of a region is never code or data that anyone asks about, whereas it may well be
// the end of something in the region before.
bool contains(const rtld_obj& obj, uintptr_t address) {
  for (const mapbases& region : obj.regions) {
    if (address > region.base && address - region.base < region.size) return true;
  }
  return false;
}

}  // namespace

constinit r_debug _rtld_debug{};
constinit Mutex dllinkmutex;

[[gnu::noinline]] void _rtld_debug_state() { asm volatile("" : : : "memory"); }

void _rtld_linkmap_add(rtld_obj& obj) {
  const LinkMapChange change(LinkMapState::Adding);
  rtld_obj* last = _rtld_objlist.back();
  obj.linkmap = {.l_addr = obj.regions.front().base,
                 .l_name = obj.path,
                 .l_ld = dsp_pointer(obj.dynamic),
                 .l_prev = last ? &last->linkmap : nullptr,
                 .l_owner = &obj};
  if (!obj.is_main_program) _rtld_debug_load(true, obj.path, obj.linkmap.l_addr);
  (last ? last->linkmap.l_next : _rtld_debug.r_map) = &obj.linkmap;
  _rtld_objlist.push_back(obj);
}

void _rtld_linkmap_delete(rtld_obj& obj) {
  const LinkMapChange change(LinkMapState::Deleting);
  const link_map& entry = obj.linkmap;
  _rtld_debug_load(false, entry.l_name, entry.l_addr);
  (entry.l_prev ? entry.l_prev->l_next : _rtld_debug.r_map) = entry.l_next;
  if (entry.l_next) entry.l_next->l_prev = entry.l_prev;
  _rtld_objlist.remove(obj);
}

rtld_obj* _rtld_dlcheck(const void* handle) {
  rtld_obj* obj = _rtld_objlist.find_if([&](const rtld_obj& known) { return &known == handle; });
  if (obj && obj->dl_refcount != 0) return obj;
  RTLD_FAIL("invalid shared object handle %p", handle);
  return nullptr;
}

rtld_obj* _rtld_obj_from_addr(const void* address) {
  rtld_obj* shell = nullptr;
  for (rtld_obj& obj : _rtld_objlist) {
    if (!contains(obj, reinterpret_cast<uintptr_t>(address))) continue;
    if (!obj.is_main_program) return &obj;
    shell = &obj;
  }
  return shell;
}

}  // namespace ravix
