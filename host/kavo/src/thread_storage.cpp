// Thread-local keys, and each thread's blocks for modules' thread-local variables.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "dsp_ptr.h"
#include "immortal.h"
#include "kavo/module_storage.h"
#include "kavo/thread.h"
#include "kavo_host/address_space.h"
#include "kavo_host/boot.h"
#include "thread_record.h"

namespace ravix::kavo_host {
namespace {

constexpr int kKeyCount = 64;

struct Key {
  // Odd while the key exists. A value stored under an earlier generation reads as NULL, so that
  // deleting a key need not visit the threads.
  std::atomic<uint32_t> generation = 0;
  std::atomic<void (*)(void*)> destructor = nullptr;
};

struct Value {
  uint32_t generation = 0;
  void* pointer = nullptr;
};

constinit std::mutex key_mutex;  // serialises creation and deletion
constinit std::array<Key, kKeyCount> keys;
constinit thread_local std::array<Value, kKeyCount> values;

// The key's generation, or 0 when there is no such key.
uint32_t live_generation(int key) {
  if (key < 0 || key >= kKeyCount) return 0;
  const uint32_t generation = keys[key].generation.load(std::memory_order_relaxed);
  return generation % 2 == 1 ? generation : 0;
}

// A value without a destructor stays to the end, for the destructors that read it.
void run_key_destructors() {
  for (int key = 0; key < kKeyCount; ++key) {
    void* value = kavo_tls_get_specific(key);
    const auto destructor = keys[key].destructor.load();
    if (!value || !destructor) continue;
    values[key] = {};
    destructor(value);
  }
}

// A block ends with its thread or with its module, whichever goes first.
struct ModuleBlocks {
  struct Owners {
    uint32_t module;
    kavo_thread_t thread;
    auto operator<=>(const Owners&) const = default;
  };

  template <typename Predicate>
  void free_if(Predicate has_ended) {
    const std::lock_guard lock(mutex);
    for (auto block = addresses.begin(); block != addresses.end();) {
      if (has_ended(block->first)) {
        unmap_containing(block->second);
        block = addresses.erase(block);
      } else {
        ++block;
      }
    }
  }

  std::mutex mutex;  // taken before the address space's
  std::map<Owners, uint32_t> addresses;
};

}  // namespace

void at_thread_exit(void (*action)(void*), void* arg) {
  current_thread().exit_actions.push_back({action, arg});
}

void release_thread_storage(Thread& thread) {
  // An action may register another.
  while (!thread.exit_actions.empty()) {
    const ExitAction action = thread.exit_actions.back();
    thread.exit_actions.pop_back();
    action.run(action.arg);
  }
  run_key_destructors();
  immortal<ModuleBlocks>().free_if([&](const auto& owners) { return owners.thread == thread.id; });
}

}  // namespace ravix::kavo_host

using namespace ravix;
using namespace ravix::kavo_host;

int kavo_tls_create_key(int* key, void (*destructor)(void*)) {
  const std::lock_guard lock(key_mutex);
  for (int index = 0; index < kKeyCount; ++index) {
    if (live_generation(index) != 0) continue;
    keys[index].destructor = destructor;
    ++keys[index].generation;
    *key = index;
    return KAVO_EOK;
  }
  return KAVO_EMEM;
}

int kavo_tls_delete_key(int key) {
  const std::lock_guard lock(key_mutex);
  if (live_generation(key) == 0) return KAVO_EINVALID;
  ++keys[key].generation;
  return KAVO_EOK;
}

int kavo_tls_set_specific(int key, const void* value) {
  const uint32_t generation = live_generation(key);
  if (generation == 0) return KAVO_EINVALID;
  values[key] = {generation, const_cast<void*>(value)};
  return KAVO_EOK;
}

void* kavo_tls_get_specific(int key) {
  const uint32_t generation = live_generation(key);
  return generation != 0 && values[key].generation == generation ? values[key].pointer : nullptr;
}

void* kavo_thread_get_tls_base(const kavo_tls_info_t* info) {
  const ModuleBlocks::Owners owners{info->module_id, current_thread_id()};
  auto& blocks = immortal<ModuleBlocks>();
  const std::lock_guard lock(blocks.mutex);
  if (const auto found = blocks.addresses.find(owners); found != blocks.addresses.end()) {
    return dsp_pointer(found->second);
  }
  if (info->data_end < info->start || info->end < info->data_end) return nullptr;

  // Whole pages: aligned for any variable, and already zero.
  const uint32_t address = map_private(std::max<ptrdiff_t>(info->end - info->start, 1));
  if (address == 0) return nullptr;
  std::copy(info->start, info->data_end, dsp_pointer<char>(address));
  blocks.addresses.emplace(owners, address);
  return dsp_pointer(address);
}

void kavo_release_module_tls(uint32_t module_id) {
  immortal<ModuleBlocks>().free_if([&](const auto& owners) { return owners.module == module_id; });
}
