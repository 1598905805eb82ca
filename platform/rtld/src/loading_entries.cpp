#include "loading_entries.h"

#include "diagnostics.h"
#include "state.h"

namespace ravix {
namespace {

// Guards the list and the entries' user counts.
constinit Mutex dlmtmutex;
constinit List<rtld_loading_entry> list_obj_loading;

rtld_loading_entry* find_entry(const char* name) {
  return list_obj_loading.find_if(
      [&](const rtld_loading_entry& entry) { return strcmp(entry.name.get(), name) == 0; });
}

rtld_loading_entry* make_entry(const char* name) {
  auto entry = rtld_make<rtld_loading_entry>();
  if (!entry) {
    RTLD_LOG(ZAL_LOG_ERROR, "load library addition failed %s", name);
    return nullptr;
  }
  entry->name = rtld_copy_text(name);
  if (!entry->name) {
    RTLD_LOG(ZAL_LOG_ERROR, "Objloading is invalid,load library addition failed %s ", name);
    return nullptr;
  }
  list_obj_loading.push_front(*entry);
  return entry.release();
}

void destroy_entry(rtld_loading_entry& entry) {
  list_obj_loading.remove(entry);
  HeapDeleter<rtld_free>()(&entry);
}

}  // namespace

rtld_loading_entry* _rtld_add_loading_lib(const char* name) {
  ScopedLock lock(dlmtmutex);
  rtld_loading_entry* entry = find_entry(name);
  if (!entry) entry = make_entry(name);
  if (entry) ++entry->users;
  return entry;
}

int _rtld_remove_loading_lib(const char* name) {
  ScopedLock lock(dlmtmutex);
  rtld_loading_entry* entry = find_entry(name);
  if (!entry) return -1;
  if (--entry->users == 0) destroy_entry(*entry);
  return 0;
}

void free_loading_entries() {
  ScopedLock lock(dlmtmutex);
  for (rtld_loading_entry& entry : list_obj_loading) destroy_entry(entry);
}

LoadingTurn::LoadingTurn(const char* name, bool waits) : entry_(_rtld_add_loading_lib(name)) {
  if (!entry_) {
    RTLD_FAIL("Failed to add loading library to list %s", name);
    return;
  }
  // An init or fini function holds the API lock, which the name's holder may be waiting for. It
  // goes ahead without waiting; at worst the file is mapped twice and one copy is dropped.
  locked_ = waits && !dlmutex.held_by_caller();
  if (locked_) entry_->mutex.lock();
}

void LoadingTurn::end() {
  if (!entry_) return;
  if (locked_) entry_->mutex.unlock();
  _rtld_remove_loading_lib(entry_->name.get());
  entry_ = nullptr;
}

}  // namespace ravix
