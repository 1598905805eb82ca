// A test module that opens real modules in each of the loader's ways. Being part of the shell, it
// is there even on a device that trusts no module at all.
#pragma once

#include <cstdint>

#include "idl/method.h"

namespace ravix::test::opener {

inline constexpr char kName[] = "opener";

enum Way : uint32_t { kByPath, kMapped, kFromBuffer };

// Opens the module, calls its `int probe()` and closes it. The loader's text is empty on success.
// (Way, name, the file for kFromBuffer, the loader's text)
inline constexpr idl::Method<uint32_t, const char*, std::span<const uint8_t>, std::span<char>> kRun{
    0};

}  // namespace ravix::test::opener
