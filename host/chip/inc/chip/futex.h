// Linux futex calls, for words in private or in shared memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace ravix::chip {

enum class FutexScope { Process, Shared };

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Sleeps if the word holds `value`. It may return early, so call it in a loop. False once the
// deadline has passed.
bool futex_sleep(const void* word, uint32_t value, FutexScope scope, Deadline deadline = {});
// Returns how many sleepers were woken.
int futex_wake(const void* word, int count, FutexScope scope);

}  // namespace ravix::chip
