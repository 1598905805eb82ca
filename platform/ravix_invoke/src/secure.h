// What the secure state adds to mapping and to cache maintenance.
#pragma once

#include <atomic>
#include <cstdint>

#include "ravix_invoke/process.h"
#include "wire/iova.h"

namespace ravix {

// Flushed along with any other stream id; 0 while none is known.
inline constinit std::atomic<uint32_t> process_secure_sid = 0;

[[nodiscard]] inline bool in_secure_state(const invoke_process& proc) {
  return proc.secure_state.load(std::memory_order_relaxed) == kSecureState;
}

// The only memory that a process in the secure state may write directly.
[[nodiscard]] constexpr bool is_protected_memory(uint64_t iova) {
  constexpr uint8_t kProtectedStreamId = 9;
  return iova_stream_id(iova) == kProtectedStreamId;
}

}  // namespace ravix
