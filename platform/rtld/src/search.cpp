// From a name to an object on the chain.
#include "diagnostics.h"
#include "dynamic.h"
#include "load.h"
#include "map/map_object.h"
#include "state.h"

namespace ravix {
namespace {

// `for_device` chooses between the objects of the device's own load and those of callers' opens.
rtld_obj* find_loaded(std::string_view path, bool for_device) {
  return _rtld_objlist.find_if([&](const rtld_obj& obj) {
    return !obj.is_main_program && obj.for_device == for_device && obj.path_view() == path;
  });
}

int join_scopes(rtld_obj& obj, int mode) {
  const bool joins_main = (mode & RTLD_MAIN) && !obj.on_main_list;
  if (joins_main) {
    RTLD_TRACE("adding obj %p (%s) to main list", &obj, obj.path);
    if (_rtld_objlist_add(_rtld_list_main, obj) != 0) return -1;
  }
  if ((mode & RTLD_GLOBAL) && !obj.on_global_list) {
    RTLD_TRACE("adding obj %p (%s) to global list", &obj, obj.path);
    if (_rtld_objlist_add(_rtld_list_global, obj) != 0) {
      if (joins_main) _rtld_objlist_remove(_rtld_list_main, obj);
      return -1;
    }
    obj.on_global_list = true;
  }
  obj.on_main_list |= joins_main;
  return 0;
}

rtld_obj* take_reference(rtld_obj& obj, int mode) {
  if (join_scopes(obj, mode) != 0) return nullptr;
  ++obj.refcount;
  return &obj;
}

ObjectPtr map_unlocked(const char* path, FileExtent buffer, int mode) {
  ScopedUnlock unlock(dlmutex);
  return _rtld_map_object(path, buffer, mode);
}

rtld_obj* _rtld_search_and_get_object(std::string_view name, std::string_view directory,
                                      FileExtent buffer, int mode) {
  const auto path = rtld_make_array<char>(directory.size() + name.size() + 2);
  if (!path) {
    RTLD_FAIL("%s: failed to alloc %d bytes", name.data(), directory.size());
    return nullptr;
  }
  char* end = std::copy(directory.begin(), directory.end(), path.get());
  if (!directory.empty()) *end++ = '/';
  std::copy(name.begin(), name.end(), end);

  RTLD_TRACE("try %s", path.get());
  return _rtld_get_object(path.get(), buffer, mode);
}

rtld_obj* search_paths(const SearchPathList& paths, const char* name, FileExtent buffer, int mode) {
  for (const SearchPath& path : paths) {
    if (rtld_obj* obj = _rtld_search_and_get_object(name, path.directory(), buffer, mode))
      return obj;
  }
  return nullptr;
}

rtld_obj* find_by_name(const char* name, const rtld_obj* referrer, FileExtent buffer, int mode) {
  RTLD_TRACE("try to load %s from file", name);
  rtld_obj* obj = referrer ? search_paths(referrer->run_paths, name, buffer, mode) : nullptr;
  return obj ? obj : search_paths(_rtld_default_paths, name, buffer, mode);
}

rtld_obj* find_by_path(const char* path, FileExtent buffer, int mode) {
  if (path[0] == '/' || path[0] == '.' || path[1] == '/')
    return _rtld_get_object(path, buffer, mode);
  RTLD_FAIL("Absolute path or ./obj_name required for shared object %s", path);
  return nullptr;
}

}  // namespace

// The device's own load and callers' opens never take each other's objects, under whatever path:
// the device's were checked without its configuration, and a caller's may be the application's
// file. Each side loads a copy of its own, initialised once, and the two may live side by side.
rtld_obj* _rtld_get_object(const char* path, FileExtent buffer, int mode) {
  const bool for_device = works_for_device();
  if (rtld_obj* loaded = find_loaded(path, for_device)) return take_reference(*loaded, mode);
  if (!for_device && find_loaded(path, true))
    RTLD_TRACE("%s of the device's own load stays its own: another copy is loaded", path);

  ObjectPtr obj = map_unlocked(path, buffer, mode);
  if (!obj) return nullptr;
  // Another thread may have come to the same path by another name meanwhile. What the device's
  // own load brought in meanwhile is its own: this open keeps its copy.
  if (rtld_obj* loaded = find_loaded(path, for_device)) return take_reference(*loaded, mode);

  if (_rtld_digest_dynamic(*obj) != 0 || !take_reference(*obj, mode)) return nullptr;
  obj->is_new = true;
  _rtld_linkmap_add(*obj);
  return obj.release();
}

rtld_obj* _rtld_load_library(const char* name, const rtld_obj* referrer, FileExtent buffer,
                             int mode) {
  if (buffer.base == 0 || buffer.length == 0) buffer = {};
  rtld_obj* obj = strchr(name, '/') ? find_by_path(name, buffer, mode)
                                    : find_by_name(name, referrer, buffer, mode);
  // The directories that did not have the file are no error.
  if (obj) _rtld_error_clear();
  return obj;
}

}  // namespace ravix
