// A test module that reads a file elsewhere than on the thread that serves its call: on a job of
// the worker pool, or on a thread that it starts, as a module of the application's may.
#pragma once

#include <cstdint>

#include "idl/method.h"

namespace ravix::test::elsewhere {

inline constexpr char kName[] = "elsewhere";

enum Where : uint32_t { kOnJob, kOnThread };

// Reads the file's first bytes into the text, which ends in a NUL; the call fails with the error
// of the file layer when it cannot. (a Where, the path, the text)
inline constexpr idl::Method<uint32_t, const char*, std::span<char>> kRead{0};
// Disables the worker pool (0) or enables it again (1), as any module may. (whether to enable)
inline constexpr idl::Method<uint32_t> kSetPool{1};
// Asks to delete every thread-local key below the count, whoever made it, as any module's
// kavo_tls_delete_key may. (the count)
inline constexpr idl::Method<uint32_t> kDeleteKeys{2};
// Makes thread-local keys with a destructor until no more can be made, as any module may.
inline constexpr idl::Method<> kTakeAllKeys{3};
// For each thread-local key below the count, whoever made it, starts a thread that sets that key's
// value to a block of zeros, as any module's kavo_tls_set_specific may, and ends. (the count)
inline constexpr idl::Method<uint32_t> kSetKeysOnThreads{4};

}  // namespace ravix::test::elsewhere
