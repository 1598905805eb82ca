// Alignment, and range checks that cannot wrap.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "kavo/memory.h"

namespace ravix {

inline constexpr uint32_t kKiB = 1024;
inline constexpr uint32_t kMiB = 1024 * kKiB;
inline constexpr uint32_t kPageSize = KAVO_PAGE_SIZE;

// Whether [offset, offset + length) lies inside [0, size).
[[nodiscard]] constexpr bool fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

[[nodiscard]] constexpr bool fits_u32(uint64_t value) { return value <= UINT32_MAX; }

// Alignments are powers of two.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T align_down(T value, std::type_identity_t<T> alignment) {
  return value & ~(alignment - 1);
}

// Wraps at the top of T: widen a value from outside first.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T align_up(T value, std::type_identity_t<T> alignment) {
  return align_down<T>(value + (alignment - 1), alignment);
}

[[nodiscard]] constexpr bool is_aligned(uint64_t value, uint64_t alignment) {
  return (value & (alignment - 1)) == 0;
}

}  // namespace ravix
