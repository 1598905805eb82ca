// Per-name locks, so that a file is mapped once while different files are mapped in parallel.
#pragma once

#include "base/lock.h"
#include "services.h"
#include "zlist/zlist.h"

namespace ravix {

struct rtld_loading_entry : ListNode<> {
  Mutex mutex;
  int users;
  RtldPtr<char[]> name;
};

// Add and drop one user of the name's entry. nullptr when out of memory; -1 for an unknown name.
rtld_loading_entry* _rtld_add_loading_lib(const char* name);
int _rtld_remove_loading_lib(const char* name);
void free_loading_entries();

// One thread's turn at finding and mapping a name. Take it before the API lock.
//
// A turn never spans the loading of dependencies: two threads that opened libraries which need each
// other would wait for each other's names.
class LoadingTurn {
 public:
  // Without `waits` it only marks the name as being loaded: the device's own load must not wait
  // for a caller's open of the same name, which may itself be waiting for that load.
  explicit LoadingTurn(const char* name, bool waits = true);
  ~LoadingTurn() { end(); }
  LoadingTurn(const LoadingTurn&) = delete;
  LoadingTurn& operator=(const LoadingTurn&) = delete;

  // False, with an error recorded, when there was no memory for the entry.
  [[nodiscard]] bool granted() const { return entry_ != nullptr; }
  void end();

 private:
  rtld_loading_entry* entry_;
  bool locked_ = false;
};

}  // namespace ravix
