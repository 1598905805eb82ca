#include "log_sinks.h"

#include <array>
#include <utility>

#include "ZAL_utils/logging.h"
#include "base/heap.h"
#include "base/lock.h"
#include "kavo/memory.h"

namespace ravix {
namespace {

struct zal_debug_hook {
  zal_debug_hook_fn fn = nullptr;
  void* context = nullptr;
};

using HookPtr = std::unique_ptr<zal_debug_hook, HeapDeleter<kavo_free>>;

constexpr size_t kSlots = 3;
constexpr uint32_t kRoutingBits = ZAL_LOG_FORWARD_ONLY | ZAL_LOG_LOCAL_ONLY;

// Held only to copy or swap the records, since threads may still log while a sink is removed.
constinit Mutex hooks_mutex;
constinit std::array<zal_debug_hook*, kSlots> hooks{};

std::array<zal_debug_hook, kSlots> current_hooks() {
  std::array<zal_debug_hook, kSlots> copies;
  ScopedLock lock(hooks_mutex);
  for (size_t slot = 0; slot < kSlots; ++slot) {
    if (hooks[slot]) copies[slot] = *hooks[slot];
  }
  return copies;
}

// The old record is freed outside the lock, because the heap logs.
void replace_hook(size_t slot, HookPtr hook) {
  ScopedLock lock(hooks_mutex);
  const HookPtr previous(std::exchange(hooks[slot], hook.release()));
  lock.unlock();
}

bool is_routed_to(zal_debug_hook_slot slot, uint32_t level) {
  if ((level & kRoutingBits) == 0) return true;
  return (level &
          (slot == zal_debug_hook_slot::Forward ? ZAL_LOG_FORWARD_ONLY : ZAL_LOG_LOCAL_ONLY)) != 0;
}

}  // namespace

int ZAL_debug_hook_add(zal_debug_hook_fn fn, void* context, zal_debug_hook_slot slot) {
  const auto index = static_cast<size_t>(slot);
  if (index >= kSlots) return OMN_ERR_BADPARM;
  HookPtr hook(construct_in<zal_debug_hook>(kavo_malloc(sizeof(zal_debug_hook)), fn, context));
  if (!hook) return OMN_ERR_NOMEMORY;
  replace_hook(index, std::move(hook));
  return OMN_SUCCESS;
}

int ZAL_debug_hook_remove(zal_debug_hook_fn fn, void* context, zal_debug_hook_slot slot) {
  const auto index = static_cast<size_t>(slot);
  if (index >= kSlots) return OMN_ERR_NOINSTANCE;

  ScopedLock lock(hooks_mutex);
  zal_debug_hook*& hook = hooks[index];
  if (!hook || hook->fn != fn || hook->context != context) return OMN_ERR_NOINSTANCE;
  const HookPtr removed(std::exchange(hook, nullptr));
  lock.unlock();
  return OMN_SUCCESS;
}

namespace logging {

void deliver(const Line& line, va_list args) {
  const auto sinks = current_hooks();
  for (size_t slot = 0; slot < kSlots; ++slot) {
    const zal_debug_hook& sink = sinks[slot];
    if (!sink.fn || !is_routed_to(static_cast<zal_debug_hook_slot>(slot), line.level)) continue;
    va_list own_args;
    va_copy(own_args, args);
    sink.fn(sink.context, line.level & ~kRoutingBits, line.file, line.number, line.text,
            line.format, own_args, line.ids.process, line.ids.thread);
    va_end(own_args);
  }
}

void remove_all_sinks() {
  for (size_t slot = 0; slot < kSlots; ++slot) replace_hook(slot, nullptr);
}

}  // namespace logging
}  // namespace ravix
