// Checks a format against its arguments at compile time, by the rules of the shell's own formatter:
// only `ll`, `L` and `j` take 64 bits. The compiler's printf check knows the host's rules instead.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

// An expression that does nothing, and compiles only when the arguments suit the format.
#define RAVIX_CHECK_FORMAT(format, ...)                              \
  static_cast<void>(                                                 \
      ::ravix::format_check::Verdict<::ravix::format_check::matches( \
          format, decltype(::ravix::format_check::kinds_of(__VA_ARGS__))::kValue)>{})

namespace ravix::format_check {

enum Kind : unsigned { kWord = 1, kWide = 2, kText = 4, kReal = 8 };

// The conversions that a type may be given to. A `long` is a word on one target and wide on
// another, so it passes as both here and the 32-bit build has the last word.
template <typename T>
constexpr unsigned kind_of() {
  if constexpr (std::is_convertible_v<T, const char*> && std::is_scalar_v<T>)
    return kText | kWord;
  else if constexpr (std::is_pointer_v<T>)
    return kWord;
  else if constexpr (std::is_floating_point_v<T>)
    return kReal;
  else if constexpr (!std::is_integral_v<T> && !std::is_enum_v<T>)
    return 0;
  else
    return (sizeof(T) <= sizeof(long) ? kWord : 0u) | (sizeof(T) == 8 ? kWide : 0u);
}

template <typename... Args>
struct Kinds {
  static constexpr std::array<unsigned, sizeof...(Args)> kValue{kind_of<Args>()...};
};

template <typename... Args>
Kinds<Args...> kinds_of(Args...);

constexpr bool is_one_of(char c, std::string_view set) { return set.find(c) != set.npos; }

template <size_t N>
constexpr bool matches(std::string_view format, const std::array<unsigned, N>& kinds) {
  size_t used = 0;
  const auto take = [&](Kind kind) { return used < N && (kinds[used++] & kind) != 0; };
  for (size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    bool wide = false;
    for (++at; at < format.size() && is_one_of(format[at], "+-# .0123456789*lLjhz"); ++at) {
      if (format[at] == '*' && !take(kWord)) return false;
      wide |= is_one_of(format[at], "Lj") || format.substr(at, 2) == "ll";
    }
    if (at == format.size()) break;
    if (format[at] == 's' && !take(kText)) return false;
    if (is_one_of(format[at], "cdiuoxXp") && !take(wide ? kWide : kWord)) return false;
    if (is_one_of(format[at], "aAeEfFgG") && !take(kReal)) return false;
  }
  return used == N;
}

template <bool kMatches>
struct Verdict {
  static_assert(kMatches, "the arguments do not match the format");
};

}  // namespace ravix::format_check
