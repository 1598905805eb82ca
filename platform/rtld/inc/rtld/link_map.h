// The list of loaded objects in the form that debuggers know, the shell's entry first.
#pragma once

#include <array>
#include <cstdint>

#include "base/lock.h"
#include "rtld/placement.h"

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

// The last few objects that were freed, each written as it goes. Nothing reads it; it is for
// someone with a dump.
struct FreedObjectRing {
  struct Record {
    char path[50];  // cut, and always terminated
    mapbases first_region;
    uint32_t region_count;
  };
  std::array<Record, 6> records;
  uint32_t next;  // the record that the next unload writes
};
extern FreedObjectRing _rtld_list_free;

// Held while the link map changes. Hold it for a walk, but call nothing of the linker meanwhile.
// The linker neither allocates nor logs under it, so it may be taken under any other lock.
extern Mutex dllinkmutex;

// Takes dllinkmutex if it comes within a moment, for the crash path: a close holds the lock for a
// moment, but a thread parked by the crash may hold it for ever, and once that is clear no later
// caller waits for it. False, and nothing taken, when it does not come or the caller holds it.
[[nodiscard]] bool take_link_lock_briefly();

}  // namespace ravix
