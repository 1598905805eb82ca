#include "platform_libs/platform_libs.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "ZAL/std.h"
#include "atomic/atomic.h"
#include "base/error.h"

namespace ravix {
namespace {

using testing::ElementsAre;

// Starts, stops and console lines, in their order.
std::vector<std::string> events;

extern "C" int __wrap_kavo_printf(const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  std_vsnprintf(line, sizeof line, format, args);
  va_end(args);
  events.emplace_back(line);
  return 0;
}

template <char kName, int kResult, pl_lib_getter... kNeeds>
pl_lib_record* library() {
  constexpr auto init = [] {
    RAVIX_TRY(pl_list_init(std::vector<pl_lib_getter>{kNeeds...}));
    events.push_back({'+', kName});
    return kResult;
  };
  constexpr auto deinit = [] {
    events.push_back({'-', kName});
    (pl_lib_deinit(kNeeds), ...);
  };
  static constexpr char kText[] = {kName, '\0'};
  static pl_lib_record record{kText, init, deinit};
  return &record;
}

RAVIX_PLATFORM_LIBRARY(empty, nullptr, nullptr)

constexpr pl_lib_getter a = library<'a', 0>;
constexpr pl_lib_getter b = library<'b', 0, a>;
constexpr pl_lib_getter c = library<'c', 0>;
constexpr pl_lib_getter d = library<'d', 0, b, a>;
constexpr pl_lib_getter failing = library<'f', OMN_ERR_NOMEMORY>;

TEST(PlatformLibraries, StartDepthFirstAndStopInReverse) {
  const pl_lib_getter list[] = {c, _pl_empty, d, a};
  for (int life = 0; life < 2; ++life) {
    events.clear();
    ASSERT_EQ(pl_list_init(list), OMN_SUCCESS);
    EXPECT_THAT(events, ElementsAre("+c", "+a", "+b", "+d"));

    events.clear();
    pl_list_deinit(list);
    EXPECT_THAT(events, ElementsAre("-d", "-b", "-a", "-c"));
  }
}

TEST(PlatformLibraries, AFailingOneStopsTheListAndStaysFailed) {
  const pl_lib_getter list[] = {a, failing, c};
  events.clear();
  EXPECT_EQ(pl_list_init(list), OMN_ERR_NOMEMORY);
  EXPECT_THAT(events, ElementsAre("+a", "+f", "Error 0x80000402: PL f init failed",
                                  "Error 0x80000402: PL init list failed\n"));

  events.clear();
  EXPECT_EQ(pl_lib_init(failing), OMN_ERR_NOMEMORY);
  pl_lib_deinit(failing);
  pl_list_deinit(list);
  EXPECT_THAT(events, ElementsAre("Error 0x80000402: PL f init failed", "-a"));
  for (const pl_lib_getter entry : list) EXPECT_EQ(entry()->refs, 0u);
}

TEST(ReferenceCounts, CompareOrAddLeavesItsStopValueAlone) {
  std::atomic<uint32_t> word = 2;
  EXPECT_EQ(atomic_CompareOrAdd(word, 0, -2), 0u);
  EXPECT_EQ(atomic_CompareOrAdd(word, 0, 1), 0u);
  EXPECT_EQ(word, 0u);
}

}  // namespace
}  // namespace ravix
