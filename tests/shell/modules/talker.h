// A test module that logs what it is told to.
#pragma once

#include <cstdint>

#include "idl/method.h"

namespace ravix::test::talker {

inline constexpr char kName[] = "talker";

// Logs "talk <speaker> <n>" for n from 0, at errors' level and runtime levels in turn:
// (speaker, count)
inline constexpr idl::Method<int32_t, int32_t> kCount{0};
// (level, file or "" for NULL, line, message)
inline constexpr idl::Method<uint32_t, const char*, int32_t, const char*> kSay{1};
// Hands the ring a text without a prefix: (text)
inline constexpr idl::Method<const char*> kWriteRaw{2};
// Logs under the lock of the invocation layer's state: (count)
inline constexpr idl::Method<int32_t> kCountUnderLock{3};
// (the ring's filter)
inline constexpr idl::Method<uint32_t*> kGetFilter{4};
// Logs and stops forwarding as the crash handler does.
inline constexpr idl::Method<> kActAsCrashHandler{5};

}  // namespace ravix::test::talker
