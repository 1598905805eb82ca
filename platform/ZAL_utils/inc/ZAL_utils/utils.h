// The shell's own share of the small ZAL calls.
#pragma once

#include <cstdint>

#include "ZAL/utils.h"
#include "kavo/thread.h"

namespace ravix {

int get_process_id();

// Starts a thread at the default priority, on the caller's stack block.
[[nodiscard]] int ravix_thread_create(void (*entry)(void*), void* arg, void* stack,
                                      uint32_t stack_size, const char* name, kavo_thread_t* id);

}  // namespace ravix
