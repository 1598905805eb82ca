// Waiting, with a deadline, for something that another thread or process does.
#pragma once

#include <chrono>
#include <functional>

namespace ravix::test {

// Far longer than anything takes on a loaded machine; only a failing test ever waits this long.
inline constexpr std::chrono::seconds kPatience{30};

// Whether `condition` became true in time: `ASSERT_TRUE(eventually([&] { return done; }))`.
[[nodiscard]] bool eventually(const std::function<bool()>& condition);

}  // namespace ravix::test
