// Thread-local variables, one of them with a destructor that calls a dependency.
#include <cstdint>

#include "ZAL/dl.h"
#include "kavo/thread.h"
#include "lifetime.h"

extern "C" {
int leaf(int);
thread_local int exported_total = 100;
}

namespace {

thread_local int private_calls;

struct Farewell {
  ~Farewell() { TEST_EVENT(leaf(value) == 8 ? "farewell" : "wrong farewell"); }
  int value = 7;
};

}  // namespace

extern "C" {

int add_to_total(int amount) { return (exported_total += amount) + 1000 * ++private_calls; }

int dlsym_finds_own_instance(int) { return dlsym(nullptr, "exported_total") == &exported_total; }

int leave_a_destructor(int) {
  thread_local Farewell farewell;
  return farewell.value;
}

// What add_to_total gives on a new thread, which leaves a destructor and has ended on return.
int on_a_new_thread(int amount) {
  static char stack[4096];
  kavo_thread_attr_t attributes;
  kavo_thread_attr_init(&attributes);
  attributes.stack_addr = stack;
  attributes.stack_size = sizeof(stack);
  const auto body = [](void* value) {
    leave_a_destructor(0);
    *static_cast<int*>(value) = add_to_total(*static_cast<int*>(value));
  };
  kavo_thread_t thread = 0;
  if (kavo_thread_create(&thread, &attributes, body, &amount) != KAVO_EOK) return -1;
  kavo_thread_join(thread, nullptr);
  return amount;
}
}
