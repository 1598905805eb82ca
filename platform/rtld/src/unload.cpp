// Closing a module: finalise what is no longer referenced, then free what nothing else needs.
#include "ZAL/std.h"
#include "diagnostics.h"
#include "load.h"
#include "state.h"

namespace ravix {

constinit FreedObjectRing _rtld_list_free{};

namespace {

// A fini function may close other modules. Nothing is freed until the outermost one has returned.
constinit int running_finis = 0;

void ravix_update_freed_obj_log(const rtld_obj& obj) {
  auto& [records, next] = _rtld_list_free;
  FreedObjectRing::Record& record = records[next];
  record = {.first_region = obj.regions.front(),
            .region_count = static_cast<uint32_t>(obj.regions.size())};
  std_strlcpy(record.path, obj.path, sizeof(record.path));
  next = (next + 1) % records.size();
}

bool needs(const rtld_obj& user, const rtld_obj& library) {
  return user.needed.find_if([&](const rtld_needed_entry& edge) {
    return edge.obj && (edge.obj == &library || needs(*edge.obj, library));
  });
}

bool awaits_fini(const rtld_obj& obj) { return obj.refcount == 0 && obj.fini && obj.init_done; }

bool has_unfinalised_user(const rtld_obj& library) {
  return _rtld_objlist.find_if(
      [&](const rtld_obj& user) { return awaits_fini(user) && needs(user, library); });
}

void finalise(rtld_obj& obj) {
  const Stopwatch watch;
  obj.in_fini = true;
  ++running_finis;
  if (_rtld_notify.unload) _rtld_notify.unload(&obj);
  obj.fini();
  --running_finis;
  obj.in_fini = false;
  obj.is_new = true;
  obj.init_done = false;
  obj.times.fini = watch.elapsed();
}

// A library that two objects share is passed over until the walk comes to it from the second.
void _rtld_call_fini_functions(rtld_obj& obj) {
  if (obj.refcount != 0) return;
  if (awaits_fini(obj) && !obj.in_fini && !has_unfinalised_user(obj)) finalise(obj);
  obj.for_each_needed(_rtld_call_fini_functions);
}

void mark_kept(rtld_obj& obj) {
  if (obj.keep) return;
  obj.keep = true;
  obj.for_each_needed(mark_kept);
}

// An object with pending thread_local destructors retains itself, what it needs, and the objects
// that were loaded after it, whose code those destructors may call.
void mark_survivors() {
  for (rtld_obj& obj : _rtld_objlist) obj.keep = false;
  bool retaining = false;
  for (rtld_obj& obj : _rtld_objlist) {
    const bool pending = !obj.is_main_program && obj.pending_destructors > 0;
    if (pending && !retaining) {
      RTLD_RECORD("TLS dtor reference, library is retained\n");
      RTLD_TRACE("TLS_DTOR: requires retaining %s", obj.path);
      retaining = true;
    }
    if (obj.refcount != 0 || pending || (retaining && obj.was_loaded)) mark_kept(obj);
  }
}

void leave_global_list(rtld_obj& obj) {
  _rtld_objlist_remove(_rtld_list_global, obj);
  obj.on_global_list = false;
}

void leave_all_scopes(rtld_obj& obj) {
  leave_global_list(obj);
  _rtld_objlist_remove(_rtld_list_main, obj);
  for (rtld_obj& other : _rtld_objlist) {
    _rtld_objlist_remove(other.dags, obj);
    _rtld_objlist_remove(other.dag_members, obj);
  }
}

void free_object(rtld_obj& obj, const Stopwatch& unload) {
  obj.times.unload = unload.elapsed();
  if (_rtld_vtbl.time_us) {
    RTLD_LOG(ZAL_LOG_HIGH, "PERF: unloading: %s, dtor:%llu us, total_unload_time_us: %llu us",
             obj.path, obj.times.fini, obj.times.unload);
  }
  ravix_update_freed_obj_log(obj);
  if (_rtld_vtbl.release_votes) _rtld_vtbl.release_votes(obj.path);
  leave_all_scopes(obj);
  _rtld_linkmap_delete(obj);
  _rtld_obj_free(&obj);
}

// What a failed open loaded was never initialised, and so is not finalised either.
void sweep(const Stopwatch& unload) {
  for (rtld_obj& obj : _rtld_objlist) _rtld_call_fini_functions(obj);
  if (running_finis > 0) return;
  mark_survivors();
  for (rtld_obj& obj : _rtld_objlist) {
    if (!obj.keep) free_object(obj, unload);
  }
}

}  // namespace

void unload_unreferenced() { sweep(Stopwatch()); }

void _rtld_unload_object(rtld_obj* root) {
  if (!root) {
    RTLD_FAIL("invalid root passed to unload object");
    return;
  }
  const Stopwatch unload;
  _rtld_unref_dag(*root);
  if (root->refcount != 0) return;
  _rtld_call_fini_functions(*root);
  leave_global_list(*root);
  sweep(unload);
}

int dlclose(void* handle) {
  ScopedLock lock(dlmutex);
  rtld_obj* obj = _rtld_dlcheck(handle);
  if (!obj) return RTLD_FAIL("dlclose passed bad handle %p", handle);
  --obj->dl_refcount;
  _rtld_unload_object(obj);
  return 0;
}

}  // namespace ravix
