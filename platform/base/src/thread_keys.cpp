// The thread-local keys that modules make. Each carries the principal of its creator, and only
// work for that principal may set its values or delete it: the shell's own keys, the principal's
// among them, are no module's to touch, and the device's keys are no caller's.
//
// Kavo calls a key's destructor with the value alone. So each key that modules make gets a slot of
// its own here, whose entry knows the slot: it runs the destructor for the principal that the key's
// creator worked for. A slot is free again once its key is deleted.
#include <array>
#include <utility>

#include "base/lock.h"
#include "base/log.h"
#include "base/principal.h"
#include "base/thread.h"
#include "base/work_not_run.h"

namespace ravix {
namespace {

constexpr size_t kKeySlots = 64;

struct KeySlot {
  int key = -1;  // -1 while the slot is free
  void (*destructor)(void*) = nullptr;
  Principal principal = Principal::kCallers;
};

constinit Mutex slot_mutex;  // guards the slots, and Kavo's keys while a slot changes
constinit std::array<KeySlot, kKeySlots> key_slots;

template <size_t Index>
void end_value(void* value) {
  KeySlot slot;
  {
    ScopedLock lock(slot_mutex);
    slot = key_slots[Index];
  }
  if (!slot.destructor) return;
  const WorkingFor registrant(slot.principal);
  if (registrant.engaged()) return slot.destructor(value);
  note_work_not_run(slot.principal);
  RAVIX_LOG(ZAL_LOG_ERROR, "key %d dtor %p not run: it could not work for its creator's principal",
            slot.key, slot.destructor);
}

template <size_t... Index>
constexpr std::array<void (*)(void*), kKeySlots> make_entries(std::index_sequence<Index...>) {
  return {end_value<Index>...};
}
constexpr auto kEntries = make_entries(std::make_index_sequence<kKeySlots>());

// Expects the lock.
int make_key(int& key, void (*destructor)(void*)) {
  for (size_t index = 0; index < kKeySlots; ++index) {
    KeySlot& slot = key_slots[index];
    if (slot.key != -1) continue;
    int created = -1;
    const int code = kavo_tls_create_key(&created, destructor ? kEntries[index] : nullptr);
    if (code != KAVO_EOK) return code;
    slot = {created, destructor, current_principal()};
    key = created;
    return KAVO_EOK;
  }
  return KAVO_EMEM;
}

}  // namespace

// A key that the device's work could not have is work of its own not run: a caller's module may
// have used up the keys.
int create_inheriting_key(int* key, void (*destructor)(void*)) {
  if (!key) return KAVO_EINVALID;
  ScopedLock lock(slot_mutex);
  const int code = make_key(*key, destructor);
  if (code != KAVO_EOK) note_work_not_run(current_principal());
  return code;
}

// Under the lock, so that no key of the same number is made before its slot is free.
int delete_inheriting_key(int key) {
  ScopedLock lock(slot_mutex);
  for (KeySlot& slot : key_slots) {
    if (slot.key != key) continue;
    if (slot.principal != current_principal()) break;
    const int code = kavo_tls_delete_key(key);
    if (code == KAVO_EOK) slot = {};
    return code;
  }
  RAVIX_LOG(ZAL_LOG_ERROR, "key %d not deleted: no module made it for whom this thread works", key);
  return KAVO_EINVALID;
}

int set_inheriting_value(int key, const void* value) {
  ScopedLock lock(slot_mutex);
  for (const KeySlot& slot : key_slots) {
    if (slot.key != key) continue;
    if (slot.principal != current_principal()) break;
    return kavo_tls_set_specific(key, value);
  }
  RAVIX_LOG(ZAL_LOG_ERROR, "key %d not set: no module made it for whom this thread works", key);
  return KAVO_EINVALID;
}

}  // namespace ravix
