// Opening a module: load it and what it needs, bind them, and run their init functions.
#include "base/error.h"
#include "diagnostics.h"
#include "load.h"
#include "loading_entries.h"
#include "relocate.h"
#include "state.h"

namespace ravix {
namespace {

constexpr uint32_t kCapsNoBufferLoading = 1;

// Everyone searches the main list anyway, so what stands there joins no graph.
int _rtld_init_dag1(rtld_obj& root, rtld_obj& obj) {
  if (!obj.on_main_list && !_rtld_objlist_find(obj.dags, root)) {
    RAVIX_TRY(_rtld_objlist_add(obj.dags, root));
    if (_rtld_objlist_add(root.dag_members, obj) != 0) {
      _rtld_objlist_remove(obj.dags, root);
      return -1;
    }
  }
  for (const rtld_needed_entry& edge : obj.needed) {
    if (edge.obj) RAVIX_TRY(_rtld_init_dag1(root, *edge.obj));
  }
  return 0;
}

void _rtld_call_init_functions(rtld_obj& obj) {
  obj.for_each_needed(_rtld_call_init_functions);
  if (obj.init_done || !obj.init) return;
  // Set first, since the function may open a module that needs this one.
  obj.init_done = true;
  const Stopwatch watch;
  obj.init();
  obj.times.init = watch.elapsed();
}

void _rtld_mark_loaded(rtld_obj& obj) {
  if (obj.is_new && _rtld_notify.load) {
    _rtld_notify.load(obj.path, obj.path_length, &obj, get_module_load_address(&obj),
                      get_module_load_size(&obj));
  }
  obj.is_new = false;
  obj.was_loaded = true;
  obj.for_each_needed(_rtld_mark_loaded);
}

// Each step passes over the objects that it has been done for.
int activate(rtld_obj& obj) {
  RAVIX_TRY(_rtld_init_dag1(obj, obj));
  const bool bind_now = (obj.mode & (RTLD_LAZY | RTLD_NOW)) == RTLD_NOW;
  const Stopwatch watch;
  RAVIX_TRY(_rtld_relocate_objects(&obj, bind_now));
  if (obj.is_new) obj.times.relocation = watch.elapsed();
  _rtld_call_init_functions(obj);
  _rtld_mark_loaded(obj);
  return 0;
}

// Takes over the caller's reference, and on failure leaves nothing of this open behind.
int complete_open(rtld_obj& obj) {
  const Stopwatch watch;
  if (_rtld_load_needed_objects(obj, obj.mode) != 0) {
    --obj.refcount;
    unload_unreferenced();
    return -1;
  }
  obj.times.dependencies = watch.elapsed();

  if (activate(obj) != 0) {
    _rtld_unload_object(&obj);
    return -1;
  }
  ++obj.dl_refcount;
  return 0;
}

int check_request(const char* name) {
  if (_rtld_vtbl.loading_allowed && !_rtld_vtbl.loading_allowed())
    return RTLD_FAIL("Dynamic loading not allowed");
  return name ? 0 : RTLD_FAIL("Must supply a name when loading a module");
}

rtld_obj* open_object(const char* name, FileExtent buffer, int mode) {
  const Stopwatch whole;
  if (check_request(name) != 0) return nullptr;
  LoadingTurn turn(name, !works_for_device());
  if (!turn.granted()) return nullptr;
  ScopedLock lock(dlmutex);
  _rtld_error_clear();

  const Stopwatch library;
  rtld_obj* obj = _rtld_load_library(name, _rtld_objmain, buffer, mode);
  turn.end();
  if (!obj) return nullptr;
  obj->times.dlopen_start = whole.start();
  obj->times.library = library.elapsed();

  if (complete_open(*obj) != 0) return nullptr;
  obj->times.dlopen = whole.elapsed();
  if (_rtld_vtbl.time_us) report_open_times(*obj);
  return obj;
}

}  // namespace

rtld_obj* dlopen_ex(const char* name, FileExtent buffer, int mode) {
  rtld_obj* obj = open_object(name, buffer, mode);
  if (!obj) RTLD_LOG(ZAL_LOG_ERROR, "Error: %s failed for %s (flags %d)", __func__, name, mode);
  RTLD_TRACE("dlopen %s return obj %x", name, dsp_address(obj));
  return obj;
}

void* dlopen(const char* name, int mode) { return dlopen_ex(name, {}, mode); }

// On a thread of the device's load an open is the device's already.
void* dlopen_for_device(const char* name, int mode, bool* refused) {
  if (refused) *refused = false;
  const WorkingFor device(Principal::kDevice);
  if (!device.engaged()) {
    RTLD_LOG(ZAL_LOG_ERROR, "Error: %s failed for %s (flags %d)", __func__, name, mode);
    return nullptr;
  }
  reset_device_open_causes();
  void* obj = dlopen(name, mode);
  if (!obj && refused) *refused = device_open_was_refused();
  return obj;
}

void* dlopenbuf(const char* name, const void* buffer, uint32_t length, int mode) {
  if (g_mcdm_caps == kCapsNoBufferLoading) {
    RTLD_LOG(ZAL_LOG_ERROR, "%s: received MCDM Caps %d, dlopenbuf not supported for windows\n",
             __func__, g_mcdm_caps);
    return nullptr;
  }
  return dlopen_ex(name, {dsp_address(buffer), length}, mode);
}

}  // namespace ravix
