// Big-endian numbers, the order of the hashes and of DER.
#pragma once

#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace ravix {

template <std::unsigned_integral T>
[[nodiscard]] constexpr T load_be(const uint8_t* bytes, size_t size = sizeof(T)) {
  T value = 0;
  for (size_t index = 0; index < size; ++index) value = value << CHAR_BIT | bytes[index];
  return value;
}

template <std::unsigned_integral T>
constexpr void store_be(uint8_t* bytes, T value) {
  for (size_t index = sizeof(T); index-- > 0; value >>= CHAR_BIT)
    bytes[index] = static_cast<uint8_t>(value);
}

}  // namespace ravix
