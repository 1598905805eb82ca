// Whom a thread works for: the callers, whose requests the PD serves, or the device's own load (the
// OEM configuration and what it needs). It is a property of the thread, as credentials are of a
// process. Whatever the thread hands on carries it: a thread that it creates (base/thread.h), a
// pool job that it posts, a callback or destructor that it registers, each works for whom the
// thread worked when it handed it on. A new thread of the shell's own works for the callers.
#pragma once

#include <cstdint>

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
  // would be taken for another's (see base/work_not_run.h).
  [[nodiscard]] bool engaged() const { return engaged_; }

 private:
  Principal own_;
  bool engaged_;
};

}  // namespace ravix
