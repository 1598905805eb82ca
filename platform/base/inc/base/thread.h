// Starting one of the shell's threads.
#pragma once

#include <cstdint>

#include "base/principal.h"
#include "kavo/thread.h"

namespace ravix {

inline constexpr uint16_t kServicePriority = 64;   // threads that others wait for
inline constexpr uint16_t kDefaultPriority = 192;  // callers' threads and housekeeping

struct ThreadOptions {
  const char* name;
  void* stack;  // the creator's, to be freed after the join
  uint32_t stack_size;
  uint16_t priority;
  uint8_t group = 0;
};

[[nodiscard]] inline kavo_thread_attr_t attributes_of(const ThreadOptions& options) {
  kavo_thread_attr_t attr;
  kavo_thread_attr_init(&attr);
  kavo_thread_attr_set_name(&attr, options.name);
  attr.stack_addr = options.stack;
  attr.stack_size = options.stack_size;
  attr.priority = options.priority;
  attr.group = options.group;
  return attr;
}

// Returns Kavo's code. The thread is the shell's own, and works for the callers.
[[nodiscard]] inline int start_thread(kavo_thread_t& id, const ThreadOptions& options,
                                      void (*entry)(void*), void* arg) {
  const kavo_thread_attr_t attr = attributes_of(options);
  return kavo_thread_create(&id, &attr, entry, arg);
}

// The same for a thread that runs what its creator hands it, and so works for whom the creator
// works (see base/principal.h).
[[nodiscard]] inline int start_thread_for_creator(kavo_thread_t& id, const ThreadOptions& options,
                                                  void (*entry)(void*), void* arg) {
  const kavo_thread_attr_t attr = attributes_of(options);
  return create_thread_for(&id, &attr, entry, arg);
}

}  // namespace ravix
