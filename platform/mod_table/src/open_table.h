// The process's open modules, by handle.
#pragma once

#include "base/lanes.h"
#include "base/lock.h"
#include "open_module.h"

namespace ravix::mod_table {

// It lives in process-local storage, and closes what is still open when that stops.
class open_mod_table {
 public:
  [[nodiscard]] static int get_or_create(open_mod_table*& table);
  // OMN_ERR_BADSTATE while there is none.
  [[nodiscard]] static int get(open_mod_table*& table);
  ~open_mod_table();

  struct Added {
    uint32_t handle = 0;
    bool alone = false;  // no other module is open
  };
  // Gives a module its handle. A failure closes its session.
  [[nodiscard]] int add(RpcPtr<open_mod> module, Added& added);

  // A reference for one invocation; null when the handle is not open.
  [[nodiscard]] open_mod* acquire(uint32_t handle);
  // Ends the handle at once, and hands over the reference of its open; null as above.
  [[nodiscard]] open_mod* withdraw(uint32_t handle);
  // Drops a reference that this thread took. Whoever drops the last one gets the module, to unload
  // it.
  [[nodiscard]] RpcPtr<open_mod> release(open_mod& module);

 private:
  // An invocation takes only its thread's lane. That counts the references to one module at a time;
  // those to any other go to the module's own count.
  struct Lane {
    Mutex mutex;
    open_mod* module = nullptr;
    uint32_t refs = 0;
  };

  // A look into the registry takes any one lane's mutex, and a change takes them all. No skeleton,
  // hook or linker call runs under either.
  struct AllLanes : Lanes<Lane> {
    void lock();
    void unlock();
  };

  AllLanes lanes_;
  Registry<open_mod> modules_;
};

}  // namespace ravix::mod_table
