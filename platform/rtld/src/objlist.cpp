#include "objlist.h"

#include "diagnostics.h"
#include "state.h"

namespace ravix {

int _rtld_objlist_add(rtld_objlist& list, rtld_obj& obj) {
  auto entry = rtld_make<rtld_objlist_entry>();
  if (!entry) return RTLD_FAIL("failed to malloc (0x%X B)", sizeof(rtld_objlist_entry));
  entry->obj = &obj;

  ScopedLock lock(dlscopemutex);
  list.push_back(*entry.release());
  return 0;
}

void _rtld_objlist_remove(rtld_objlist& list, const rtld_obj& obj) {
  const RtldPtr<rtld_objlist_entry> entry(_rtld_objlist_find(list, obj));
  if (!entry) return;
  ScopedLock lock(dlscopemutex);
  list.remove(*entry);
}

rtld_objlist_entry* _rtld_objlist_find(const rtld_objlist& list, const rtld_obj& obj) {
  return list.find_if([&](const rtld_objlist_entry& entry) { return entry.obj == &obj; });
}

}  // namespace ravix
