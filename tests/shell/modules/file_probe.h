// A test module that calls the file layer itself, as the C library does.
#pragma once

#include "idl/method.h"

namespace ravix::test::file_probe {

// What a back end returned, and errno if that was -1.
struct Outcome {
  int32_t result;
  int32_t error;
  bool operator==(const Outcome&) const = default;
};

// (path, flags)
inline constexpr idl::Method<const char*, int32_t, Outcome*> kOpen{0};
// (descriptor, buffer or none for NULL, length)
inline constexpr idl::Method<int32_t, std::span<char>, int32_t, Outcome*> kRead{1};
inline constexpr idl::Method<int32_t, std::span<const char>, int32_t, Outcome*> kWrite{2};
inline constexpr idl::Method<int32_t, Outcome*> kLength{3};
inline constexpr idl::Method<const char*, Outcome*> kRemove{4};
// (path, the size that stat gives)
inline constexpr idl::Method<const char*, Outcome*, uint32_t*> kStat{5};

}  // namespace ravix::test::file_probe
