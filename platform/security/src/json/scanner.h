// The JSON reader's steps through its text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ravix::json {

inline constexpr std::string_view kWhiteSpace = " \t\n\r";
inline constexpr uint32_t kDecimal = 10;

// Every read of the text goes through here. Outside it the answer is a NUL, which is no token.
[[nodiscard]] constexpr char at(std::string_view text, uint32_t position) {
  return position < text.size() ? text[position] : '\0';
}

[[nodiscard]] constexpr bool is_one_of(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}
[[nodiscard]] constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr bool is_number_character(char c) {
  return is_digit(c) || is_one_of(c, "-.Ee");
}

[[nodiscard]] uint32_t skip_white_space(std::string_view text, uint32_t position);

// The position after one value or separator and the white space behind it. Where the text is
// malformed or a string is left open, that may lie past the end.
[[nodiscard]] uint32_t Skip(std::string_view text, uint32_t position);

struct Escape {
  std::array<char, 3> bytes;  // UTF-8; each half of a surrogate pair stands alone
  uint32_t count;
  uint32_t consumed;  // characters after the backslash

  [[nodiscard]] std::string_view decoded() const { return {bytes.data(), count}; }
};

// `position` is that of the character after the backslash.
[[nodiscard]] std::optional<Escape> ReadEscape(std::string_view text, uint32_t position);

}  // namespace ravix::json
