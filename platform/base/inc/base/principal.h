// Whom a thread works for: the callers, whose requests the PD serves, or the device's own load (the
// OEM configuration and what it needs). It is a property of the thread, as credentials are of a
// process. Whatever the thread hands on carries it: a thread that it creates (create_thread_for),
// a pool job that it posts, a callback or destructor that it registers, each works for whom the
// thread worked when it handed it on. A new thread of the shell's own works for the callers.
#pragma once

#include <cstdint>

#include "kavo/thread.h"

namespace ravix {

enum class Principal : uint8_t { kCallers, kDevice };

// The calling thread's.
[[nodiscard]] Principal current_principal();
[[nodiscard]] inline bool works_for_device() { return current_principal() == Principal::kDevice; }

// Makes the calling thread work for `principal` while it lives, and gives it back its own after.
class WorkingFor {
 public:
  explicit WorkingFor(Principal principal);
  ~WorkingFor();
  WorkingFor(const WorkingFor&) = delete;
  WorkingFor& operator=(const WorkingFor&) = delete;

  // False when the thread could not be given the principal. Nothing of the work may run then: it
  // would be taken for another's.
  [[nodiscard]] bool engaged() const { return engaged_; }

 private:
  Principal own_;
  bool engaged_;
};

// Work of the device's that did not run, for a reason that another process or a caller's module can
// bring about (a pool that a module disabled, no thread to be had, a mark that could not be set).
// What the device's load read meanwhile is then no answer of its files. Work for the callers is
// not counted.
void note_work_not_run(Principal principal);
// How many such notes there have been.
[[nodiscard]] uint32_t device_work_not_run();

// kavo_thread_create, for a thread that works for whom the calling thread works from its first
// instruction to its exit. When that cannot be carried, no thread is created (KAVO_EMEM).
[[nodiscard]] int create_thread_for(kavo_thread_t* id, const kavo_thread_attr_t* attr,
                                    void (*entry)(void*), void* arg);

}  // namespace ravix
