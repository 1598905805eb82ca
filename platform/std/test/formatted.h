#pragma once

#include <string>

#include "ZAL/std.h"

namespace ravix::test {

template <typename... Args>
std::string formatted(const char* format, Args... args) {
  char buffer[512];
  const int length = std_snprintf(buffer, sizeof buffer, format, args...);
  return {buffer, static_cast<size_t>(length)};
}

struct Formatting {
  template <typename... Args>
  Formatting(std::string result, const char* pattern, Args... args)
      : expected(std::move(result)), format(pattern), actual(formatted(pattern, args...)) {}

  std::string expected;
  const char* format;
  std::string actual;
};

}  // namespace ravix::test
