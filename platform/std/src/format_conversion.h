// One conversion of a format, on its way from the parser to the output.
#pragma once

#include <cstdint>

#include "ZAL/buf_bound.h"

namespace ravix {

inline constexpr int kNoPrecision = -1;

struct FormatSpec {
  enum Flag : uint32_t { kPlus = 1, kMinus = 2, kAlternate = 4, kSpace = 8, kZeroPad = 0x10 };

  [[nodiscard]] bool has(Flag flag) const { return (flags & flag) != 0; }
  void clear(Flag flag) { flags &= ~flag; }

  // What the format asks for.
  uint32_t flags = 0;
  char conversion = '\0';
  int width = 0;  // negative to justify left
  int precision = kNoPrecision;

  // The converted value. Zeros go between the prefix (a sign, "0x") and the rest of the text.
  const char* text = "";
  int prefix_length = 0;
  int text_length = 0;  // without the prefix
  int minimum_digits = 0;
};

// The sign that the flags give to a number that is not negative; '\0' for none.
[[nodiscard]] inline char positive_sign(const FormatSpec& spec) {
  if (spec.has(FormatSpec::kPlus)) return '+';
  return spec.has(FormatSpec::kSpace) ? ' ' : '\0';
}

// Writes the converted value, padded to its width.
void emit_field(const FormatSpec& spec, BufBound& out);

// These convert a value and write its field. A signed integer comes sign-extended.
void FormatNumber(FormatSpec spec, uint64_t value, BufBound& out);
int FormatFloat(FormatSpec spec, double value, BufBound& out);

}  // namespace ravix
