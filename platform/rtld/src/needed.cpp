// Loading the libraries that an object needs.
//
// The API lock is let go for each file, so several threads may be working on the same object. Each
// takes references of its own, and a failing one gives back exactly those.
#include "base/assert.h"
#include "diagnostics.h"
#include "load.h"
#include "loading_entries.h"
#include "state.h"

namespace ravix {
namespace {

// The path of edges by which this open came to an object.
struct Lineage {
  const rtld_obj& obj;
  const Lineage* parent;

  [[nodiscard]] bool includes(const rtld_obj& other) const {
    return &obj == &other || (parent && parent->includes(other));
  }
};

int load_all_needed(const Lineage& lineage, int mode);

// The load that no caller asked for goes without a turn: an open of the same name may hold the
// turn while its check waits for that very load. Mapping a file twice is harmless; only one of the
// two objects is kept.
rtld_obj* load_in_turn(const char* name, const rtld_obj& referrer, int mode) {
  if (works_for_device()) return _rtld_load_library(name, &referrer, {}, mode);
  loader_unlock();
  const LoadingTurn turn(name);
  loader_lock();
  return turn.granted() ? _rtld_load_library(name, &referrer, {}, mode) : nullptr;
}

// The library's own load has said why, if it got that far.
int refuse(const char* name) { return RTLD_PASS_ON("Failed to load needed library %s", name); }

int load_edge(const Lineage& lineage, rtld_needed_entry& edge, const char* name, int mode) {
  // An edge that is set is not searched for again: the object is bound to that very library.
  rtld_obj* library =
      edge.obj ? _rtld_get_object(edge.obj->path, {}, mode) : load_in_turn(name, lineage.obj, mode);
  if (!library) return refuse(name);

  const int result = lineage.includes(*library)
                         ? refuse(name)
                         : load_all_needed({*library, &lineage}, library->mode);
  if (result != 0) {
    --library->refcount;
    return result;
  }
  // Another thread was faster, and found the name in another directory.
  if (edge.obj && edge.obj != library) {
    _rtld_unref_dag(*library);
    return refuse(name);
  }
  edge.obj = library;
  return 0;
}

void release_edges_before(const rtld_obj& obj, const rtld_needed_entry& failed) {
  for (const rtld_needed_entry& edge : obj.needed) {
    if (&edge == &failed) return;
    if (edge.obj) _rtld_unref_dag(*edge.obj);
  }
}

int load_all_needed(const Lineage& lineage, int mode) {
  for (rtld_needed_entry& edge : lineage.obj.needed) {
    const char* name = lineage.obj.symtab.string_at(edge.name);
    if (is_builtin_library(name)) {
      RTLD_TRACE("%s builtin", name);
    } else if (const int result = load_edge(lineage, edge, name, mode)) {
      RTLD_LOG(ZAL_LOG_ERROR, "dlopen failed for needed library %s with nErr = %d", name, result);
      release_edges_before(lineage.obj, edge);
      return result;
    }
  }
  return 0;
}

}  // namespace

int _rtld_load_needed_objects(rtld_obj& obj, int mode) {
  return load_all_needed({obj, nullptr}, mode);
}

// Every reference dropped here was taken along the same edges, so a count never goes below zero.
// One that would has lost a reference that someone still holds: going on would finalise the object
// under that holder.
void _rtld_unref_dag(rtld_obj& obj) {
  RAVIX_ASSERT(obj.refcount > 0);
  --obj.refcount;
  obj.for_each_needed(_rtld_unref_dag);
}

}  // namespace ravix
