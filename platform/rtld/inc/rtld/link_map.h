// The list of loaded objects in the form that debuggers know, the shell's entry first.
#pragma once

#include <cstdint>

#include "base/lock.h"

namespace ravix {

struct rtld_obj;

struct link_map {
  uintptr_t l_addr;  // base of the object's first region
  const char* l_name;
  const void* l_ld;  // the dynamic section
  link_map* l_next;
  link_map* l_prev;
  rtld_obj* l_owner;
};

enum class LinkMapState : uint8_t { Consistent, Adding, Deleting };

struct r_debug {
  uint32_t r_version;
  link_map* r_map;
  void (*r_brk)();  // called before and after each change
  LinkMapState r_state;
};

extern r_debug _rtld_debug;

// Held while the link map changes. Hold it for a walk, but call nothing of the linker meanwhile.
// The linker neither allocates nor logs under it, so it may be taken under any other lock.
extern Mutex dllinkmutex;

// Takes dllinkmutex if it comes within a moment, for the crash path: a close holds the lock for a
// moment, but a thread parked by the crash may hold it for ever, and once that is clear no later
// caller waits for it. False, and nothing taken, when it does not come or the caller holds it.
[[nodiscard]] bool take_link_lock_briefly();

}  // namespace ravix
