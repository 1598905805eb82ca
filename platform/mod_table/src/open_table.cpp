#include "open_table.h"

#include <utility>

#include "ZAL/pls.h"
#include "dsp_ptr.h"
#include "trace.h"

namespace ravix::mod_table {
namespace {

int open_mod_table_ctor_imp(void*, void* place) {
  construct_in<open_mod_table>(place);
  return OMN_SUCCESS;
}

void open_mod_table_dtor_imp(void* table) {
  static_cast<open_mod_table*>(table)->~open_mod_table();
}

uintptr_t table_type() { return reinterpret_cast<uintptr_t>(&open_mod_table_ctor_imp); }

}  // namespace

void open_mod_table::AllLanes::lock() {
  for (Lane& lane : *this) lane.mutex.lock();
}

void open_mod_table::AllLanes::unlock() {
  for (Lane& lane : *this) lane.mutex.unlock();
}

int open_mod_table::get_or_create(open_mod_table*& table) {
  void* found = nullptr;
  RAVIX_TRY(ZAL_pls_add_lookup(table_type(), 0, sizeof(open_mod_table), open_mod_table_ctor_imp,
                               nullptr, open_mod_table_dtor_imp, &found));
  table = static_cast<open_mod_table*>(found);
  return OMN_SUCCESS;
}

int open_mod_table::get(open_mod_table*& table) {
  void* found = nullptr;
  RAVIX_TRY(ZAL_pls_lookup(table_type(), 0, &found));
  table = static_cast<open_mod_table*>(found);
  return OMN_SUCCESS;
}

// The threads that served invocations have been joined by now.
open_mod_table::~open_mod_table() {
  while (const RpcPtr<open_mod> module = modules_.remove_oldest()) module->end_session();
}

int open_mod_table::add(RpcPtr<open_mod> module, Added& added) {
  // No two records share an address, and none lies as low as the fixed handles.
  const uint32_t handle = module->handle = dsp_address(module.get());
  module->refs = 1;

  ScopedLock lock(lanes_);
  if (const int code = modules_.add(module, key_of(module->handle), "open_mod_table_add")) {
    lock.unlock();
    module->close_session();
    return code;
  }
  added = {handle, modules_.size() == 1};
  return OMN_SUCCESS;
}

// The counting keeps one invariant: the references to an open module are its own count plus the
// counts of the lanes that point at it. Its own count holds the open's 1, which no lane takes.
//
// Why that count cannot reach 0 while the module is open is argued lane by lane. A thread always
// has the same lane and releases only references that it took, so each lane has a number of
// references to the module that its threads hold, and the lane's mutex orders every change to that
// number and to the lane's count. Which thread's reference the lane's count stands for is not
// fixed: a release takes from the lane's count whenever the lane counts the module, also when the
// releasing thread's acquire went to the module's own count. But the lane never counts more than
// its threads hold: an acquire adds one to both or only to the held number, a release takes one
// from both while the lane counts the module, and withdraw() only empties lane counts. A release
// while the lane does not count the module takes one from the module's own count instead; all of
// the lane's held references, the releasing thread's among them, then lie in that count beside the
// open's 1, so it stays above 0. withdraw() moves the lanes' counts into the module's own, and from
// then on the release that drops it to 0 unloads the module.
open_mod* open_mod_table::acquire(uint32_t handle) {
  Lane& lane = lanes_.own();
  ScopedLock lock(lane.mutex);
  open_mod* module = modules_.find(key_of(handle));
  if (!module) return nullptr;
  if (lane.refs == 0) lane.module = module;
  if (lane.module == module) {
    ++lane.refs;
  } else {
    ++module->refs;
  }
  return module;
}

open_mod* open_mod_table::withdraw(uint32_t handle) {
  ScopedLock lock(lanes_);
  open_mod* module = modules_.find(key_of(handle));
  if (!module) return nullptr;
  // From here on the module's own count is the whole truth.
  for (Lane& lane : lanes_) {
    if (lane.module == module) module->refs += std::exchange(lane.refs, 0);
  }
  if (module->refs > 1) {
    MOD_TRACE("%s: Invokes pending:%d for uri:%s", "open_mod_table_close", module->refs - 1,
              module->text());
  }
  return modules_.remove(*module).release();
}

RpcPtr<open_mod> open_mod_table::release(open_mod& module) {
  Lane& lane = lanes_.own();
  ScopedLock lock(lane.mutex);
  if (lane.module == &module && lane.refs > 0) {
    --lane.refs;
    return nullptr;
  }
  return RpcPtr<open_mod>(--module.refs == 0 ? &module : nullptr);
}

}  // namespace ravix::mod_table
