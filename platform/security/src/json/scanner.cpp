/*
 * Steps through JSON text by offset and decodes its escapes. Skip passes over one token, or over a
 * bracketed value with all its content, while ReadEscape turns one escape into at most three UTF-8
 * bytes. No state is kept between calls, and failure shows in the result alone: an offset at or
 * past the end, or an empty optional.
 */
#include "json/scanner.h"

#include <charconv>

#include "base/arithmetic.h"

namespace ravix::json {
namespace {

// For this position at gives a NUL and Skip gives the text's size, so a caller can chain calls and
// check once at the end.
constexpr uint32_t kMalformed = UINT32_MAX;
constexpr uint32_t kCodePointDigits = 4;

// Numbers, and the letters of true, false and null.
bool is_token_character(char c) { return is_number_character(c) || is_one_of(c, "aflnrstu"); }

uint32_t skip_token(std::string_view text, uint32_t position) {
  while (is_token_character(at(text, position))) {
    // A plus sign is taken only straight after an exponent letter, as in 1e+5.
    const bool exponent = is_one_of(at(text, position++), "eE");
    if (exponent && at(text, position) == '+') ++position;
  }
  return position;
}

uint32_t skip_string(std::string_view text, uint32_t position) {
  for (++position; position < text.size() && text[position] != '"'; ++position) {
    // The escaped character is passed over too, so an escaped quote does not close the string.
    if (text[position] == '\\') ++position;
  }
  return position + 1;
}

// Each byte after the first carries six bits behind its marker. The first byte's marker says how
// many bytes there are; a code point up to the largest of one byte has none.
constexpr int kTrailBits = 6;
constexpr int kTrailMarker = 0x80;
constexpr int kTrailMask = (1 << kTrailBits) - 1;
constexpr uint16_t kLargestOfOneByte = 0x7f;
constexpr uint16_t kLargestOfTwoBytes = 0x7ff;
constexpr int kLeadOfTwoBytes = 0xc0;
constexpr int kLeadOfThreeBytes = 0xe0;

Escape encode_utf8(uint16_t code_point) {
  constexpr uint32_t kConsumed = 1 + kCodePointDigits;
  const auto lead = [=](int marker, int shift) {
    return static_cast<char>(marker | code_point >> shift);
  };
  const auto trail = [=](int shift) {
    return static_cast<char>(kTrailMarker | (code_point >> shift & kTrailMask));
  };
  if (code_point <= kLargestOfOneByte) return {{lead(0, 0)}, 1, kConsumed};
  if (code_point <= kLargestOfTwoBytes)
    return {{lead(kLeadOfTwoBytes, kTrailBits), trail(0)}, 2, kConsumed};
  // For 0x20ac the shifts by 12, 6 and 0 give e2, 82 and ac.
  return {{lead(kLeadOfThreeBytes, 2 * kTrailBits), trail(kTrailBits), trail(0)}, 3, kConsumed};
}

std::optional<Escape> read_code_point(std::string_view text, uint32_t position) {
  constexpr int kHexadecimal = 16;
  if (!fits(position, kCodePointDigits, text.size())) return std::nullopt;
  const char* digits = text.data() + position;
  const char* end = digits + kCodePointDigits;
  uint16_t code_point = 0;
  // The conversion stops at the first character that is no hexadecimal digit, so reaching the end
  // proves that all four are. Four digits cannot overflow 16 bits.
  if (std::from_chars(digits, end, code_point, kHexadecimal).ptr != end) return std::nullopt;
  return encode_utf8(code_point);
}

}  // namespace

uint32_t skip_white_space(std::string_view text, uint32_t position) {
  while (is_one_of(at(text, position), kWhiteSpace)) ++position;
  return position;
}

uint32_t Skip(std::string_view text, uint32_t position) {
  // A scalar or a separator leaves the depth at 0 and ends the loop after one turn; for [1,[2]]
  // the depth goes 1, 2, 1, 0.
  int depth = 0;
  do {
    if (position >= text.size()) return text.size();
    const char c = text[position];
    if (c == '"') {
      position = skip_string(text, position);
    } else if (is_token_character(c)) {
      position = skip_token(text, position);
    } else if (is_one_of(c, ",:[]{}")) {
      if (is_one_of(c, "[{")) ++depth;
      if (is_one_of(c, "]}")) --depth;
      ++position;
    } else {
      return kMalformed;
    }
    position = skip_white_space(text, position);
  } while (depth > 0);
  return position;
}

std::optional<Escape> ReadEscape(std::string_view text, uint32_t position) {
  constexpr std::string_view kWritten = "\"\\/bfnrt";
  constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
  const char c = at(text, position);
  if (c == 'u') return read_code_point(text, position + 1);
  // One index serves both strings: n is at 5 in kWritten, as the line feed is in kMeant.
  const size_t index = kWritten.find(c);
  if (index == std::string_view::npos) return std::nullopt;
  return Escape{{kMeant[index]}, 1, 1};
}

}  // namespace ravix::json
