#include "std/dtoa.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "characters.h"
#include "decimal_expansion.h"
#include "omn_errors.h"

namespace ravix {
namespace {

// Entry k is for bit k of an exponent.
constexpr double kPositivePowers[] = {1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};
constexpr double kNegativePowers[] = {1e-1, 1e-2, 1e-4, 1e-8, 1e-16, 1e-32, 1e-64, 1e-128, 1e-256};

constexpr int kHexDigitBits = 4;

// A value's decimal digits from left to right, starting with a lone 0 when it is less than 1.
class DigitStream {
 public:
  explicit DigitStream(double value) : expansion_(value) {
    do {
      integer_[integer_digits_++] = to_char(expansion_.take_last_integer_digit());
    } while (expansion_.has_integer_digits());
    next_ = integer_[--integer_digits_];
    place_ = integer_digits_;
  }

  // The power of ten of the next digit.
  [[nodiscard]] int place() const { return place_; }
  [[nodiscard]] bool rest_is_half_or_more() const { return next_ >= '5'; }

  std::span<char> read(char* to, int count) {
    std::generate_n(to, count, [this] { return take(); });
    return {to, static_cast<size_t>(count)};
  }

  // The value must not be zero.
  void skip_leading_zeros() {
    while (next_ == '0') take();
  }

 private:
  static char to_char(int digit) { return static_cast<char>('0' + digit); }

  char take() {
    const char digit = next_;
    next_ = integer_digits_ > 0 ? integer_[--integer_digits_]
                                : to_char(expansion_.take_first_fraction_digit());
    --place_;
    return digit;
  }

  DecimalExpansion expansion_;
  char integer_[FloatDigits::kMaxInteger];  // those after next_, least significant first
  int integer_digits_ = 0;
  char next_;
  int place_;
};

// Adds one to the last digit. True when that carries out of the first, leaving only zeros.
bool increment(std::span<char> digits) {
  for (; !digits.empty(); digits = digits.first(digits.size() - 1)) {
    if (++digits.back() <= '9') return false;
    digits.back() = '0';
  }
  return true;
}

// Reads and rounds both pieces. True when the integer digits overflowed, and are all zeros.
bool read_rounded(DigitStream& stream, char* integer, int integer_digits, char* fraction,
                  int places) {
  const auto whole = stream.read(integer, integer_digits);
  const auto part = stream.read(fraction, std::clamp(places, 0, FloatDigits::kMaxFraction));
  return stream.rest_is_half_or_more() && increment(part) && increment(whole);
}

// Returns where the integer digits go.
char* start_with_sign(double value, FloatDigits& digits) {
  digits = {};
  char* next = digits.integer;
  if (value < 0) *next++ = '-';
  return next;
}

// How many bits of the significand follow the first hexadecimal digit. That digit is the top four
// bits of the field, the hidden one included; a subnormal with none of those starts with a 1.
int bits_after_first_hex_digit(uint64_t significand) {
  const int width = static_cast<int>(std::bit_width(significand));
  const int field = std::max(width, BinaryFloat::kFractionBits);
  return std::min(field - kHexDigitBits, width - 1);
}

}  // namespace

FloatClass fp_check_special_cases(double value) {
  if (std::isfinite(value)) return FloatClass::Finite;
  if (std::isnan(value)) return FloatClass::NotANumber;
  return value < 0 ? FloatClass::NegativeInfinity : FloatClass::PositiveInfinity;
}

double fp_pow_10(int n) {
  auto bits = static_cast<uint32_t>(std::abs(int64_t{n}));
  double power = 1;
  for (const double factor : n < 0 ? kNegativePowers : kPositivePowers) {
    if (bits & 1) power *= factor;
    bits >>= 1;
  }
  if (bits == 0) return power;
  return n < 0 ? 0 : HUGE_VAL;
}

double fp_round(double value, int places) {
  const double half = 0.5 * fp_pow_10(smath_Sub(0, places));
  return value < 0 ? value - half : value + half;
}

int fp_log_10(double value) {
  if (value == 0 || !std::isfinite(value)) return 0;
  DigitStream stream(value);
  stream.skip_leading_zeros();
  return stream.place();
}

int std_dtoa_decimal(double value, int places, FloatDigits& digits) {
  if (!std::isfinite(value)) return OMN_ERR_FAILED;
  char* const integer = start_with_sign(value, digits);
  DigitStream stream(value);
  const int count = stream.place() + 1;
  // Only a value with a fraction can carry, and that is far too short to fill the buffer.
  if (read_rounded(stream, integer, count, digits.fraction, places)) {
    integer[count] = '0';
    integer[0] = '1';
  }
  return OMN_SUCCESS;
}

int std_dtoa_scientific(double value, int places, FloatDigits& digits) {
  if (!std::isfinite(value)) return OMN_ERR_FAILED;
  char* const integer = start_with_sign(value, digits);
  DigitStream stream(value);
  if (value != 0) stream.skip_leading_zeros();
  digits.exponent = stream.place();
  if (read_rounded(stream, integer, 1, digits.fraction, places)) {
    integer[0] = '1';
    ++digits.exponent;
  }
  return OMN_SUCCESS;
}

void std_dtoa_hex(double value, int places, char conversion, FloatDigits& digits) {
  constexpr int kWordBits = 64;
  const char* const symbols = text::digit_set(conversion == 'A');
  digits = {.integer = "0"};

  uint64_t rest = 0;  // the bits after the first digit, at the top of the word
  if (value != 0) {
    const BinaryFloat binary(value);
    const int shift = bits_after_first_hex_digit(binary.significand);
    digits.integer[0] = symbols[binary.significand >> shift];
    digits.exponent = binary.exponent + shift;
    if (shift > 0) rest = binary.significand << (kWordBits - shift);
  }

  places = std::min(places, FloatDigits::kMaxFraction);
  for (int i = 0; places < 0 ? rest != 0 : i < places; ++i, rest <<= kHexDigitBits) {
    digits.fraction[i] = symbols[rest >> (kWordBits - kHexDigitBits)];
  }
}

}  // namespace ravix
