// The principal is a thread-local key's value: NULL for the callers, so that every thread starts as
// theirs, and a mark for the device. The key has no destructor, so the value lasts through the
// other keys' destructors as the thread ends. The key is made by the first thread that is marked,
// which is the device's load at the PD's start, before any module of a caller could use up the
// keys.
#include "base/principal.h"

#include <atomic>

#include "base/heap.h"
#include "base/thread.h"
#include "base/work_not_run.h"

namespace ravix {
namespace {

constexpr int kNoKey = -1;
constinit std::atomic<int> principal_key = kNoKey;
constinit const char kDeviceMark = 0;  // its address is the value
constinit std::atomic<uint32_t> device_work_missed = 0;

int key_to_mark() {
  int key = principal_key.load(std::memory_order_acquire);
  if (key != kNoKey) return key;
  int created = kNoKey;
  if (kavo_tls_create_key(&created, nullptr) != KAVO_EOK) return kNoKey;
  if (principal_key.compare_exchange_strong(key, created, std::memory_order_acq_rel))
    return created;
  kavo_tls_delete_key(created);
  return key;
}

bool become(Principal principal) {
  if (principal == current_principal()) return true;
  const int key = key_to_mark();
  const void* value = principal == Principal::kDevice ? &kDeviceMark : nullptr;
  return key != kNoKey && kavo_tls_set_specific(key, value) == KAVO_EOK;
}

// What a thread of the device's needs before its entry runs.
struct Start {
  void (*entry)(void*);
  void* arg;
};

// The mark stays to the thread's end: what runs as it ends (the destructors of its thread-local
// values and of its modules' thread-local objects) is the device's work too.
void start_for_device(void* record) {
  const Start start = *static_cast<const Start*>(record);
  rpc_free(record);
  if (become(Principal::kDevice)) return start.entry(start.arg);
  note_work_not_run(Principal::kDevice);
}

}  // namespace

Principal current_principal() {
  const int key = principal_key.load(std::memory_order_acquire);
  if (key == kNoKey) return Principal::kCallers;
  return kavo_tls_get_specific(key) == &kDeviceMark ? Principal::kDevice : Principal::kCallers;
}

WorkingFor::WorkingFor(Principal principal)
    : own_(current_principal()), engaged_(become(principal)) {}

WorkingFor::~WorkingFor() {
  if (engaged_) become(own_);
}

void note_work_not_run(Principal principal) {
  if (principal == Principal::kDevice) device_work_missed.fetch_add(1, std::memory_order_relaxed);
}

uint32_t device_work_not_run() { return device_work_missed.load(std::memory_order_relaxed); }

int create_inheriting_thread(kavo_thread_t* id, const kavo_thread_attr_t* attr,
                             void (*entry)(void*), void* arg) {
  if (!entry || !works_for_device()) return kavo_thread_create(id, attr, entry, arg);
  RpcPtr<Start> start(construct_in<Start>(rpc_malloc(sizeof(Start)), entry, arg));
  const int code = start ? kavo_thread_create(id, attr, start_for_device, start.get()) : KAVO_EMEM;
  if (code != KAVO_EOK) return note_work_not_run(Principal::kDevice), code;
  static_cast<void>(start.release());
  return code;
}

}  // namespace ravix
