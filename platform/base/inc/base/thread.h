// Starting one of the shell's threads.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kavo/thread.h"

namespace ravix {

inline constexpr uint16_t kServicePriority = 64;   // threads that others wait for
inline constexpr uint16_t kDefaultPriority = 192;  // callers' threads and housekeeping

// The device's word on the highest priority of the PD's threads (1 is the highest), which the PD
// reads as soon as it reaches the root PD: 0 until then, and when the device gives none. The shell
// makes no thread above it: one that would be is made at the ceiling.
[[nodiscard]] uint16_t thread_priority_ceiling();
void set_thread_priority_ceiling(uint16_t ceiling);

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
  attr.priority = std::max(options.priority, thread_priority_ceiling());
  attr.group = options.group;
  return attr;
}

// Kavo's thread and key calls, for work that carries its creator's principal (base/principal.h).
// Modules reach Kavo through these, so what they start or leave on a thread works for whom they
// worked when they handed it on. Each gives Kavo's code.
//
// The thread works for whom its creator works from its first instruction to its exit. When that
// cannot be carried, no thread is created (KAVO_EMEM), and the work counts as not run.
[[nodiscard]] int create_inheriting_thread(kavo_thread_t* id, const kavo_thread_attr_t* attr,
                                           void (*entry)(void*), void* arg);
// The key's destructor works for whom its creator worked, on whichever thread it runs. Beyond 64
// keys made this way, KAVO_EMEM. Only keys made this way, by work for the same principal, can be
// deleted this way: others are refused with KAVO_EINVALID.
[[nodiscard]] int create_inheriting_key(int* key, void (*destructor)(void*));
[[nodiscard]] int delete_inheriting_key(int key);
// Sets the calling thread's value of a key made this way, by work for the key's principal: a
// destructor then never runs for one principal on a value that another's work left. Others are
// refused with KAVO_EINVALID, the shell's own keys among them.
[[nodiscard]] int set_inheriting_value(int key, const void* value);

// Starts a thread of the shell's own, which works for the callers whoever starts it.
[[nodiscard]] inline int start_thread_for_callers(kavo_thread_t& id, const ThreadOptions& options,
                                                  void (*entry)(void*), void* arg) {
  const kavo_thread_attr_t attr = attributes_of(options);
  return kavo_thread_create(&id, &attr, entry, arg);
}

// Starts a thread that runs what its creator hands it, and so works for whom the creator works.
[[nodiscard]] inline int start_inheriting_thread(kavo_thread_t& id, const ThreadOptions& options,
                                                 void (*entry)(void*), void* arg) {
  const kavo_thread_attr_t attr = attributes_of(options);
  return create_inheriting_thread(&id, &attr, entry, arg);
}

}  // namespace ravix
