// The conversions 'a', 'e', 'f' and 'g', in either case.
#include <algorithm>

#include "ZAL/std.h"
#include "base/error.h"
#include "format_conversion.h"
#include "std/dtoa.h"

namespace ravix {
namespace {

constexpr int kTextSize = 420;
constexpr int kDefaultPrecision = 6;
constexpr int kLowestFixedExponent = -4;  // for 'g'
constexpr int kLeastDecimalExponentDigits = 2;
constexpr int kLeastBinaryExponentDigits = 1;

enum class Style { Fixed, Scientific, Hexadecimal };

// `places` counts the digits after the point. Only for Hexadecimal may it be negative, which asks
// for as many as the value needs.
struct Notation {
  Style style;
  int places;
};

bool is_upper_case(const FormatSpec& spec) {
  return std_tolower(spec.conversion) != spec.conversion;
}

char in_case_of(const FormatSpec& spec, char letter) {
  return is_upper_case(spec) ? static_cast<char>(std_toupper(letter)) : letter;
}

// The choice goes by the value before it is rounded.
Notation general_notation(double value, int significant) {
  if (value == 0) return {Style::Fixed, significant};
  const int exponent = fp_log_10(value);
  // 0.00001234 has exponent -5 and goes to scientific, where a precision of 6 means one digit
  // before the point and 5 after it.
  if (exponent < kLowestFixedExponent || exponent >= significant) {
    return {Style::Scientific, significant - 1};
  }
  // The digits count from the leading one, at 10^exponent: 1234.5 with 6 of them has exponent 3
  // and gets 2 places. A negative exponent adds places, which next to a huge precision could
  // overflow a plain subtraction.
  return {Style::Fixed, smath_Sub(significant - 1, exponent)};
}

Notation choose_notation(const FormatSpec& spec, double value) {
  const int precision = spec.precision == kNoPrecision ? kDefaultPrecision : spec.precision;
  switch (std_tolower(spec.conversion)) {
    case 'a':
      // Passes the precision on as given: kNoPrecision is negative and so asks for the exact
      // digits, not for the default.
      return {Style::Hexadecimal, spec.precision};
    case 'e':
      return {Style::Scientific, precision};
    case 'g':
      // "%.0g" counts as one significant digit.
      return general_notation(value, std::max(precision, 1));
    default:
      return {Style::Fixed, precision};
  }
}

int make_digits(const FormatSpec& spec, Notation notation, double value, FloatDigits& digits) {
  if (notation.style == Style::Fixed) return std_dtoa_decimal(value, notation.places, digits);
  if (notation.style == Style::Scientific) {
    return std_dtoa_scientific(value, notation.places, digits);
  }
  // The conversion letter picks the case of the hexadecimal digits.
  std_dtoa_hex(value, notation.places, spec.conversion, digits);
  return OMN_SUCCESS;
}

// What is written here becomes the field's prefix, so zero padding comes after both the sign and
// the "0x".
void write_prefix(const FormatSpec& spec, Style style, bool negative, BufBound& out) {
  if (const char sign = negative ? '-' : positive_sign(spec)) BufBound_Putc(&out, sign);
  if (style == Style::Hexadecimal) BufBound_Puts(&out, is_upper_case(spec) ? "0X" : "0x");
}

void write_fraction(const FormatSpec& spec, const char* fraction, BufBound& out) {
  const bool keep_all = spec.has(FormatSpec::kAlternate);
  int length = std_strlen(fraction);
  // 'g' drops trailing zeros, so that "500" becomes "5". With no digit left the point goes too,
  // unless '#' keeps everything.
  if (std_tolower(spec.conversion) == 'g' && !keep_all) {
    while (length > 0 && fraction[length - 1] == '0') --length;
  }
  if (length > 0 || keep_all) BufBound_Putc(&out, '.');
  BufBound_Write(&out, fraction, length);
}

void write_exponent(const FormatSpec& spec, Style style, int exponent, BufBound& out) {
  const bool decimal = style == Style::Scientific;
  BufBound_Putc(&out, in_case_of(spec, decimal ? 'e' : 'p'));
  // kPlus gives even a positive exponent a sign, and the precision sets its fewest digits: 5
  // becomes "+05" after 'e' and "+5" after 'p'.
  FormatNumber({.flags = FormatSpec::kPlus,
                .conversion = 'd',
                .precision = decimal ? kLeastDecimalExponentDigits : kLeastBinaryExponentDigits},
               int64_t{exponent}, out);
}

// Builds the text of a finite value and describes it in `spec`.
int ConvertFloat(FormatSpec& spec, double value, char (&text)[kTextSize]) {
  const Notation notation = choose_notation(spec, value);
  const bool negative = value < 0;
  FloatDigits digits;
  // Only the magnitude goes in: a negative value would put a second '-' at the front of
  // digits.integer, after the one in the prefix.
  RAVIX_TRY(make_digits(spec, notation, negative ? -value : value, digits));

  BufBound out;
  BufBound_Init(&out, text, kTextSize);
  write_prefix(spec, notation.style, negative, out);
  spec.prefix_length = BufBound_Wrote(&out);
  BufBound_Puts(&out, digits.integer);
  write_fraction(spec, digits.fraction, out);
  if (notation.style != Style::Fixed) write_exponent(spec, notation.style, digits.exponent, out);

  // The array belongs to FormatFloat(), so it outlives this call and is still there when the field
  // is written.
  spec.text = text;
  spec.text_length = BufBound_ReallyWrote(&out) - spec.prefix_length;
  return OMN_SUCCESS;
}

const char* special_text(FloatClass kind, bool upper_case) {
  if (kind == FloatClass::NotANumber) return upper_case ? "NAN" : "nan";
  if (kind == FloatClass::NegativeInfinity) return upper_case ? "-INF" : "-inf";
  return upper_case ? "INF" : "inf";
}

}  // namespace

int FormatFloat(FormatSpec spec, double value, BufBound& out) {
  char text[kTextSize];
  if (const FloatClass kind = fp_check_special_cases(value); kind == FloatClass::Finite) {
    RAVIX_TRY(ConvertFloat(spec, value, text));
  } else {
    spec.text = special_text(kind, is_upper_case(spec));
    spec.text_length = std_strlen(spec.text);
    // Zeros may pad digits but not a word: without this, "%06f" would turn infinity into "000inf".
    spec.clear(FormatSpec::kZeroPad);
  }
  emit_field(spec, out);
  return OMN_SUCCESS;
}

}  // namespace ravix
