/*
 * Gives a PD rounds of work and judges by its counts whether it kept anything. A cycle opens the
 * workload, has it mirror a payload through the service that offer_mirror must have registered
 * before, and closes it. holdings_at_rest records a level, and returns_to later polls until the
 * counts are back at or under it. Both get them from the census module inside the PD.
 */
#include "session.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "idl/skeleton.h"
#include "pd_test.h"
#include "workload.h"

namespace ravix::test {
namespace {

// More than the listener gets with a request, so that it has to fetch the rest.
constexpr size_t kPayloadSize = 5000;

class Mirror : public apps::Service {
  int invoke(uint32_t sc, apps::Arg* args) override {
    const auto mirror = [](std::span<const uint8_t> bytes, std::span<uint8_t> mirrored) {
      std::reverse_copy(bytes.data(), bytes.data() + bytes.size(), mirrored.data());
      return OMN_SUCCESS;
    };
    return idl::dispatch(sc, args, idl::on(workload::kMirror, mirror));
  }
};

using census::Holdings;

// is_within and excess see only the fields listed here, so a count left out would neither fail a
// test nor be named in its message.
constexpr std::pair<const char*, uint32_t Holdings::*> kCounts[] = {
    {"user heap", &Holdings::user_heap},
    {"shell's heaps", &Holdings::shell_heaps},
    {"mappings", &Holdings::mappings},
    {"threads", &Holdings::threads},
    {"driver handles", &Holdings::driver_handles},
    {"tasks", &Holdings::tasks},
    {"descriptors", &Holdings::descriptors},
};

bool is_within(const Holdings& level, const Holdings& found) {
  return std::ranges::all_of(
      kCounts, [&](const auto& count) { return found.*count.second <= level.*count.second; });
}

testing::AssertionResult excess(const Holdings& level, const Holdings& found) {
  testing::AssertionResult failure = testing::AssertionFailure();
  for (const auto& [name, count] : kCounts) {
    if (found.*count <= level.*count) continue;
    failure << '\n' << name << ": " << found.*count << ", up from " << level.*count;
  }
  return failure;
}

// Empty if the module cannot be opened or called, which the polls below take as "not yet".
std::optional<Holdings> take_census(apps::Pd& pd) {
  apps::Handle module;
  Holdings holdings{};
  if (error_of([&] { module = pd.open(census::kName); }) != OMN_SUCCESS) return {};
  if (module.call(census::kTake, &holdings) != OMN_SUCCESS) return {};
  return holdings;
}

}  // namespace

apps::PdOptions fault_shell_options() {
  return {.shell = RAVIX_FAULT_SHELL, .library_path = {RAVIX_TEST_MODULES}, .capture_output = true};
}

void offer_mirror(apps::Pd& pd) {
  pd.services().offer(workload::kServiceName, std::make_shared<Mirror>());
}

int call_workload(apps::Pd& pd, const apps::Endpoint& module) {
  // Built once and shared by all calling threads. The values wrap at a byte: index 256 holds 0
  // again and the last, 4999, holds 135, with which `expected` begins.
  static const auto [bytes, expected] = [] {
    std::vector<uint8_t> rising(kPayloadSize);
    std::iota(rising.begin(), rising.end(), 0);
    return std::pair(rising, std::vector(rising.rbegin(), rising.rend()));
  }();
  // The input is copied, and the output is shared.
  const apps::Buffer buffer = pd.allocate(kPayloadSize);
  const std::span mirrored = buffer.as<uint8_t>();
  const int code = module.call(workload::kMirror, bytes, mirrored);
  EXPECT_TRUE(code != OMN_SUCCESS || std::equal(expected.begin(), expected.end(), mirrored.data()));
  return code;
}

int run_cycle(apps::Pd& pd) {
  apps::Handle module;
  if (const int code = error_of([&] { module = pd.open(workload::kName); })) return code;
  const int code = call_workload(pd, module);
  // Closes also after a failed call, whose code still takes precedence.
  const int close_code = module.close();
  return code != OMN_SUCCESS ? code : close_code;
}

Holdings holdings_at_rest(apps::Pd& pd) {
  Holdings last{};
  EXPECT_TRUE(eventually([&] {
    const bool settled = pd.lent_bytes() == 0;
    const std::optional<Holdings> now = take_census(pd);
    // The exchange stores each new census even while loans are out, and two in a row must agree:
    // mappings of 12, 11, 11 settle at the third.
    return now && std::exchange(last, *now) == *now && settled;
  }));
  return last;
}

testing::AssertionResult returns_to(const Holdings& level, apps::Pd& pd) {
  Holdings last{};
  const auto is_level = [&] {
    const std::optional<Holdings> now = take_census(pd);
    return now && is_within(level, last = *now) && pd.lent_bytes() == 0;
  };
  // The end of the PD stops the polling early, and the second look at running() then makes it a
  // failure.
  if (eventually([&] { return !pd.running() || is_level(); }) && pd.running()) {
    return testing::AssertionSuccess();
  }
  return excess(level, last) << "\nlent: " << pd.lent_bytes();
}

testing::AssertionResult heaps_within(const Holdings& level, const Holdings& found) {
  // The other fields stay zero and so cannot exceed the level.
  const Holdings heaps{found.user_heap, found.shell_heaps};
  return is_within(level, heaps) ? testing::AssertionSuccess() : excess(level, heaps);
}

}  // namespace ravix::test
