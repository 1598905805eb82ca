// Laying out a field, and the text of an integer.
#include <algorithm>
#include <iterator>

#include "ZAL/std.h"
#include "characters.h"
#include "format_conversion.h"

namespace ravix {
namespace {

// For "0x"; a sign or an octal 0 takes only one.
constexpr int kLongestPrefix = 2;
constexpr int kMostDigits = 22;  // 64 bits in octal

// Fills the buffer that ends at `end` from the back, and returns the first digit. 0 has no digits.
char* prepend_digits(char* end, uint64_t value, char conversion) {
  const unsigned base = conversion == 'o'                ? text::kOctal
                        : std_tolower(conversion) == 'x' ? text::kHexadecimal
                                                         : text::kDecimal;
  const char* const digits = text::digit_set(conversion == 'X');
  for (; value != 0; value /= base) *--end = digits[value % base];
  return end;
}

char* prepend_base(char* digits, FormatSpec& spec) {
  if (spec.conversion == 'o') {
    *--digits = '0';
    // The octal 0 is itself a digit and counts towards the minimum: 8 with "%#.3o" gives "010",
    // not "0010".
    --spec.minimum_digits;
  } else if (std_tolower(spec.conversion) == 'x') {
    *--digits = spec.conversion;
    *--digits = '0';
  }
  return digits;
}

}  // namespace

// At most one of the two runs of spaces has a positive count: a positive width pads on the left, a
// negative one on the right.
void emit_field(const FormatSpec& spec, BufBound& out) {
  int digits = std::max(spec.minimum_digits, spec.text_length);
  if (spec.has(FormatSpec::kZeroPad)) {
    // Zeros stretch the digits over the width that the prefix leaves: -42 with "%05d" gets 4
    // digits here and becomes "-0042". A negative width adds none.
    digits = std::max(digits, smath_Sub(spec.width, spec.prefix_length));
  }
  const int body = smath_Add(digits, spec.prefix_length);

  BufBound_Putnc(&out, ' ', smath_Sub(spec.width, body));
  BufBound_Write(&out, spec.text, spec.prefix_length);
  BufBound_Putnc(&out, '0', digits - spec.text_length);
  BufBound_Write(&out, spec.text + spec.prefix_length, spec.text_length);
  BufBound_Putnc(&out, ' ', smath_Sub(smath_Sub(0, spec.width), body));
}

void FormatNumber(FormatSpec spec, uint64_t value, BufBound& out) {
  const bool is_signed = spec.conversion == 'd' || spec.conversion == 'i';
  const bool negative = is_signed && static_cast<int64_t>(value) < 0;
  // 0 converts to no digits at all, so its "0" comes from this minimum; a precision of 0 takes it
  // away.
  spec.minimum_digits = 1;
  if (spec.precision != kNoPrecision) {
    spec.minimum_digits = spec.precision;
    spec.clear(FormatSpec::kZeroPad);
  }

  char buffer[kLongestPrefix + kMostDigits];
  // Negating as unsigned is defined for INT64_MIN too, and gives 2^63.
  char* const digits = prepend_digits(std::end(buffer), negative ? -value : value, spec.conversion);
  char* start = digits;
  if (is_signed) {
    if (const char sign = negative ? '-' : positive_sign(spec)) *--start = sign;
  } else if (spec.has(FormatSpec::kAlternate) && value != 0) {
    start = prepend_base(digits, spec);
  }

  // Points into the local buffer, so the field has to be written before this returns.
  spec.text = start;
  spec.prefix_length = static_cast<int>(digits - start);
  spec.text_length = static_cast<int>(std::end(buffer) - digits);
  emit_field(spec, out);
}

}  // namespace ravix
