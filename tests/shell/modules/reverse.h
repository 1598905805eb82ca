// A test module that makes reverse invocations.
#pragma once

#include "interfaces/apps_std.h"

namespace ravix::test::reverse {

// Makes one reverse invocation. Its first input is a Target; the other arguments are passed on.
inline constexpr uint32_t kRelay = 0;
struct Target {
  uint32_t handle;
  uint32_t sc;
};

inline constexpr idl::Method<const char*, uint32_t*> kOpen{1};
inline constexpr idl::Method<uint64_t> kClose{2};
inline constexpr idl::Method<> kWaitForServices{3};
// Calls each stub of apps_std, and then of apps_mem, in the order of their methods.
inline constexpr idl::Method<> kCallEveryStub{4};
// (bytes to read and then to write, the two results)
inline constexpr idl::Method<uint32_t, int32_t*, int32_t*> kTransfer{5};
// (the length of a directory entry's name, and those of a search path, an environment value and a
// line, each in a buffer of 4 bytes)
inline constexpr idl::Method<uint32_t*, uint32_t*, uint32_t*, uint32_t*> kMeasureTexts{6};
// (how many buffers to offer for search paths)
inline constexpr idl::Method<uint32_t> kAskForPaths{7};

}  // namespace ravix::test::reverse
