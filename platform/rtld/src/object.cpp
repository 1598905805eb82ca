/*
 * Creates and destroys module objects and stores their path. An object owns its lists, mapped
 * regions, context and arrays, and _rtld_obj_free gives them back in an order that keeps what a
 * later step still needs.
 */
#include "object.h"

#include "diagnostics.h"
#include "kavo/module_storage.h"

namespace ravix {
namespace {

template <typename T>
void free_entries(List<T>& list) {
  while (T* entry = list.pop_front()) rtld_free(entry);
}

void release_regions(const rtld_obj& obj) {
  for (auto region = obj.regions.rbegin(); region != obj.regions.rend(); ++region) {
    // A region that failed to map, or that has no release service, is skipped.
    if (region->base != kMapFailed && region->release)
      region->release(region->base, region->size, obj.context, &*region);
  }
}

}  // namespace

ObjectPtr _rtld_obj_new(void* context, void (*release_context)(void*)) {
  ObjectPtr obj(rtld_make<rtld_obj>().release());
  // On this path release_context is not called, so the context is still the caller's.
  if (!obj) return nullptr;
  obj->context = context;
  obj->release_context = release_context;
  return obj;
}

void _rtld_obj_free(rtld_obj* obj) {
  free_entries(obj->needed);
  free_entries(obj->dags);
  free_entries(obj->dag_members);
  clear_paths(obj->run_paths);
  if (obj->tls.module != 0) kavo_release_module_tls(obj->tls.module);
  // Regions go before the context, which their release service is given as an argument.
  release_regions(*obj);
  if (obj->release_context) obj->release_context(obj->context);
  rtld_free(const_cast<char*>(obj->path));
  rtld_free(obj->regions.data());
  rtld_free(obj->segments.data());
  rtld_free(obj->segment_times.data());
  rtld_free(obj);
}

int set_path(rtld_obj& obj, const char* path) {
  const size_t length = strlen(path);
  obj.path = rtld_copy_text(path).release();
  if (!obj.path) return RTLD_FAIL("failed to alloc %d bytes", length + 1);
  obj.path_length = static_cast<uint32_t>(length);
  return 0;
}

uint32_t _rtld_obj_entry_point(const rtld_obj& obj) { return obj.entry; }

}  // namespace ravix
