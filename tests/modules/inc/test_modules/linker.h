// A real module through which a test drives the runtime linker of a PD.
#pragma once

#include <atomic>
#include <cstdint>

#include "idl/method.h"

namespace ravix::test::linker {

inline constexpr char kName[] = "linker";

// Lies in shared memory, through which the application holds a call inside the module.
struct Gate {
  std::atomic<uint32_t> entered;
  std::atomic<uint32_t> open;
};

// (name, mode, the handle or 0, the loader's text)
inline constexpr idl::Method<const char*, int32_t, uint32_t*, std::span<char>> kOpen{0};
// (handle)
inline constexpr idl::Method<uint32_t> kClose{1};
// (handle, the name of an int f(int), its argument, its result)
inline constexpr idl::Method<uint32_t, const char*, int32_t, int32_t*> kCall{2};
// (handle, a request of dlinfo, its answer)
inline constexpr idl::Method<uint32_t, int32_t, uint32_t*> kInfo{3};
// (one Gate)
inline constexpr idl::Method<std::span<Gate>> kWaitAtGate{4};
// (name, the file, the handle)
inline constexpr idl::Method<const char*, std::span<const char>, uint32_t*> kOpenBuffer{5};

}  // namespace ravix::test::linker
