// Numbers. Integers are read exactly, without floating point.
#include <algorithm>
#include <cmath>

#include "ZAL/std.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "json/json.h"
#include "json/scanner.h"

namespace ravix {
namespace {

using namespace json;

constexpr int kNegative = 1;
constexpr uint32_t kLargestMagnitude = 0x80000000;  // of an int32_t
constexpr size_t kLongestFinalNumber = 511;

// The parts are views into the text, and one that is absent is empty.
struct NumberText {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
  bool negative_exponent = false;
  std::string_view exponent;
};

// Nothing is rejected here: text that is no number gives empty parts, which JSONParser_GetU reads
// as 0.
NumberText split_number(std::string_view text, uint32_t position) {
  const auto take = [&](std::string_view choices) {
    const bool found = is_one_of(at(text, position), choices);
    if (found) ++position;
    return found;
  };
  const auto take_digits = [&] {
    const uint32_t start = position;
    while (is_digit(at(text, position))) ++position;
    // At the end of the text, text[start] would be out of range, so a run of no digits gives an
    // empty view instead.
    return position == start ? std::string_view()
                             : std::string_view(&text[start], position - start);
  };

  NumberText number;
  number.negative = take("-");
  number.whole = take_digits();
  if (take(".")) number.fraction = take_digits();
  if (take("eE")) {
    number.negative_exponent = at(text, position) == '-';
    take("+-");
    number.exponent = take_digits();
  }
  return number;
}

// False when the digits do not fit.
bool ScanU(std::string_view digits, uint64_t& value) {
  value = 0;
  return std::none_of(digits.begin(), digits.end(), [&value](char digit) {
    return __builtin_mul_overflow(value, kDecimal, &value) ||
           __builtin_add_overflow(value, digit - '0', &value);
  });
}

// Takes the digits that it uses off the fraction.
int scale_up(uint64_t& value, uint64_t exponent, std::string_view& fraction) {
  // For 1.25e2 the value goes 1, 12, 125 and the fraction is used up. Stopping at a value of 0
  // with no fraction left keeps 0e999999999 from looping; a value above 0 soon exceeds 32 bits.
  for (; exponent > 0 && (value != 0 || !fraction.empty()); --exponent) {
    value *= kDecimal;
    if (!fraction.empty()) {
      value += fraction.front() - '0';
      fraction.remove_prefix(1);
    }
    if (!fits_u32(value)) return kJsonOutOfRange;
  }
  return 0;
}

int scale_down(uint64_t& value, uint64_t exponent, size_t digits) {
  // This bounds the loop by the digits in the text. 1200e-2 gives 12, while 1205e-1 leaves a
  // remainder and fails.
  if (exponent > digits) return kJsonFailed;
  for (; exponent > 0; --exponent, value /= kDecimal) {
    if (value % kDecimal != 0) return kJsonFailed;
  }
  return 0;
}

// Gives kNegative in place of 0 for a number with a minus sign.
int JSONParser_GetU(std::string_view text, uint32_t offset, uint32_t& magnitude) {
  NumberText number = split_number(text, offset);
  uint64_t value = 0;
  uint64_t exponent = 0;
  // The value must fit in 32 bits before scaling too, so that each multiplication by 10 in
  // scale_up stays within 64 bits.
  if (!ScanU(number.whole, value) || !fits_u32(value) || !ScanU(number.exponent, exponent))
    return kJsonOutOfRange;
  RAVIX_TRY(number.negative_exponent ? scale_down(value, exponent, number.whole.size())
                                     : scale_up(value, exponent, number.fraction));
  // 1.50e1 leaves the digit 0 and reads as 15; 1.5 leaves the digit 5 and is not whole.
  if (number.fraction.find_first_not_of('0') != std::string_view::npos) return kJsonFailed;
  magnitude = value;
  return number.negative ? kNegative : 0;
}

// The converter knows no length: it stops at the first character that cannot be part of a number.
bool stops_converter(std::string_view text) {
  const size_t start = std::min(text.find_first_not_of(" \t"), text.size());
  return !std::all_of(text.begin() + start, text.end(),
                      [](char c) { return is_digit(c) || is_letter(c) || is_one_of(c, "+-."); });
}

}  // namespace

int JSONParser_GetInt(const JSONParser& parser, uint32_t offset, int32_t& value) {
  uint32_t magnitude = 0;
  const int result = JSONParser_GetU(parser.text, offset, magnitude);
  if (result < 0) return result;
  const bool negative = result == kNegative;
  // Negating as unsigned avoids signed overflow: 0x80000000 becomes itself, which is -2147483648
  // as an int32_t. The value is written even when the range check below fails.
  value = static_cast<int32_t>(negative ? 0 - magnitude : magnitude);
  return magnitude > (negative ? kLargestMagnitude : INT32_MAX) ? kJsonOutOfRange : 0;
}

int JSONParser_GetUInt(const JSONParser& parser, uint32_t offset, uint32_t& value) {
  const int result = JSONParser_GetU(parser.text, offset, value);
  // Even -0 is out of range, since the sign alone decides.
  return result == kNegative ? kJsonOutOfRange : result;
}

int JSONParser_GetDouble(const JSONParser& parser, uint32_t offset, double& value) {
  if (offset >= parser.text.size()) return kJsonFailed;
  std::string_view rest = parser.text;
  rest.remove_prefix(offset);

  // The text may have no NUL behind it, so it is converted in place only if some later character
  // will stop the converter, as the bracket does in 12}. A final 12 is copied first.
  if (stops_converter(rest)) {
    value = std_scand(rest.data(), nullptr);
  } else {
    if (rest.size() > kLongestFinalNumber) return kJsonFailed;
    // The zeros supply the NUL, as at most 511 of the 512 characters are overwritten.
    char terminated[kLongestFinalNumber + 1] = {};
    std::copy(rest.begin(), rest.end(), terminated);
    value = std_scand(terminated, nullptr);
  }
  return value == HUGE_VAL ? kJsonOutOfRange : 0;
}

}  // namespace ravix
