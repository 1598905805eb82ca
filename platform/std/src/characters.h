// Classifying characters and reading digits, with no regard to a locale.
#pragma once

#include <array>
#include <cstdint>

#include "ZAL/std.h"

namespace ravix::text {

inline constexpr int kOctal = 8;
inline constexpr int kDecimal = 10;
inline constexpr int kHexadecimal = 16;

constexpr bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Steps over the decimal digits at `cursor` and gives their value: 0 for none, INT32_MAX at most.
inline int take_decimal(const char*& cursor) {
  int value = 0;
  for (; is_digit(*cursor); ++cursor) value = smath_Add(smath_Mul(value, kDecimal), *cursor - '0');
  return value;
}

constexpr const char* digit_set(bool upper_case) {
  return upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
}

// The bytes of a string, without its NUL.
class ByteSet {
 public:
  explicit ByteSet(const char* members) {
    for (; *members; ++members) words_[word(*members)] |= bit(*members);
  }

  [[nodiscard]] bool contains(char ch) const { return (words_[word(ch)] & bit(ch)) != 0; }

 private:
  static constexpr size_t kWordBits = 32;
  static constexpr size_t kByteValues = 256;

  static size_t word(char ch) { return static_cast<uint8_t>(ch) / kWordBits; }
  static uint32_t bit(char ch) { return 1u << (static_cast<uint8_t>(ch) % kWordBits); }

  std::array<uint32_t, kByteValues / kWordBits> words_{};
};

}  // namespace ravix::text
