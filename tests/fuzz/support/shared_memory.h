// Shared memory. Each mapping of it is a block of the checked heap, so the shell can touch neither
// what lies beside a mapping nor one that is gone.
#pragma once

#include "ravix_invoke/process.h"
#include "target.h"

namespace ravix::fuzz {

inline constexpr uint64_t kSharedSize = 0x10000;

// What every page of a mapping starts with, from now on.
void set_shared_contents(ByteView contents);

// Who asked for a mapping says how long it lasts.
enum class Owner {
  Driver,   // until the message is answered
  Process,  // until it is given back, or the process ends
  Call,     // the shell gives it back before it answers
};

// The address of the first page; 0 when the pages are not all in shared memory.
uint32_t map_shared(uint64_t iova, uint64_t size, Owner owner);
// Returns how many there were.
size_t unmap_all(Owner owner);
// The address of the process's oldest mapping, or 0.
uint32_t first_process_mapping();

// Replaces the invocation layer's process by one without maps or settings.
invoke_process& renew_process();

}  // namespace ravix::fuzz
