// A device with this property holds the start of ravix_test_shell, just before it would serve,
// until another of its threads waits in a reverse call. The start then goes on if the value is 0,
// and else fails with it.
#pragma once

namespace ravix::test::slow_start {

inline constexpr char kDirectory[] = "/test/slow_start";
inline constexpr char kResult[] = "result";

}  // namespace ravix::test::slow_start
