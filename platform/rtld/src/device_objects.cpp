// The objects of the device's own load, and how a caller's open comes to share one.
#include <algorithm>

#include "base/error.h"
#include "diagnostics.h"
#include "load.h"
#include "map/kept_checks.h"
#include "state.h"

namespace ravix {
namespace {

// Along every path of edges, as _rtld_unref_dag lets go: nothing below is finalised meanwhile.
void hold(rtld_obj& obj) {
  ++obj.refcount;
  obj.for_each_needed(hold);
}

// Adds to `found`, each once, the device's own objects that `obj` is or needs.
size_t collect(rtld_obj& obj, std::span<rtld_obj*> found, size_t count) {
  const auto known = found.first(count);
  if (!obj.quiet || count == found.size() || std::ranges::find(known, &obj) != known.end())
    return count;
  found[count++] = &obj;
  for (const rtld_needed_entry& edge : obj.needed) {
    if (edge.obj) count = collect(*edge.obj, found, count);
  }
  return count;
}

int judge(std::span<rtld_obj* const> objects) {
  ScopedUnlock unlock(dlmutex);
  for (const rtld_obj* obj : objects) {
    if (obj->checks) RAVIX_TRY(check_again(without_dot_slash(obj->path), *obj->checks));
  }
  return 0;
}

}  // namespace

int judge_device_objects(rtld_obj& obj) {
  RTLD_TRACE("judging %s of the device's own load for another open", obj.path);
  const size_t most = _rtld_objlist.size();
  const RtldPtr<rtld_obj*[]> found = rtld_make_array<rtld_obj*>(most);
  if (!found) return RTLD_FAIL("failed to alloc %d bytes", most * sizeof(rtld_obj*));
  const std::span objects(found.get(), collect(obj, {found.get(), most}, 0));

  hold(obj);
  const int result = judge(objects);
  if (result == 0) {
    for (rtld_obj* each : objects) each->quiet = false;
    RTLD_TRACE("sharing %s of the device's own load", obj.path);
  }
  _rtld_unref_dag(obj);
  if (result != 0) unload_unreferenced();
  return result;
}

}  // namespace ravix
