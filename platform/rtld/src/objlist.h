// Lists that name objects without owning them: the search scopes and the dependency graphs.
#pragma once

#include "zlist/zlist.h"

namespace ravix {

struct rtld_obj;

struct rtld_objlist_entry : ListNode<> {
  rtld_obj* obj;
};
using rtld_objlist = List<rtld_objlist_entry>;

// Changes are made under the API lock, and take dlscopemutex themselves.
[[nodiscard]] int _rtld_objlist_add(rtld_objlist& list, rtld_obj& obj);
void _rtld_objlist_remove(rtld_objlist& list, const rtld_obj& obj);
rtld_objlist_entry* _rtld_objlist_find(const rtld_objlist& list, const rtld_obj& obj);

}  // namespace ravix
