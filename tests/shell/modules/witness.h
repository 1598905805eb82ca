// A test module that bears witness to which calls reach it.
#pragma once

#include <cstdint>

#include "idl/method.h"

namespace ravix::test::witness {

inline constexpr char kName[] = "witness";

// Takes any shape, touches no argument and is counted.
inline constexpr uint32_t kVisit = 0;
// (how many visits there have been)
inline constexpr idl::Method<uint32_t*> kVisits{1};
// (microseconds to sleep, the result to give, bytes to fill with kFiller)
inline constexpr idl::Method<uint32_t, int32_t, std::span<uint8_t>> kWork{2};

inline constexpr uint8_t kFiller = 0x5a;

}  // namespace ravix::test::witness
