#include "ZAL_utils/logging.h"

#include <gmock/gmock.h>

#include <cstdio>

#include "kavo/system.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"

namespace ravix::test {
namespace {

using Slot = zal_debug_hook_slot;
using testing::ElementsAre;

uint8_t pd_type = 4;
bool heap_is_full = false;

extern "C" {

int __wrap_ZAL_get_pd_type(uint8_t* type) {
  *type = pd_type;
  return OMN_SUCCESS;
}

// Like the real ones, this heap and this panic hook log runtime lines.
void* __real___wrap_calloc(size_t count, size_t size);
void* __wrap___wrap_calloc(size_t count, size_t size) {
  ZAL_debug_runtime(ZAL_LOG_RUNTIME_LOW, "heap/heap.c", 1, "allocating");
  return heap_is_full ? nullptr : __real___wrap_calloc(count, size);
}

void __wrap__ZN5ravix17crash_on_err_codeEi(int code) {
  ZAL_debug_runtime(ZAL_LOG_RUNTIME_LOW, "hook/hook.c", 1, "hook 0x%x", code);
}
}

std::string prefix(kavo_thread_t thread, const char* tag = "[DU]:") {
  char text[64];
  snprintf(text, sizeof text, "%04x:%02x:  ZINT:%s ", thread, kavo_process_get_id(), tag);
  return text;
}

int set_filters(const std::vector<const char*>& filters) {
  return ZAL_setVRELRuntimeLoggingParams(UINT32_MAX, filters.data(), filters.size());
}

class Logging : public testing::Test {
 protected:
  ~Logging() override {
    pd_type = 4;
    heap_is_full = false;
  }

  bool passes(const std::string& path, uint32_t level = ZAL_LOG_RUNTIME_HIGH) {
    log_.clear();
    ZAL_debug_runtime(level, path.c_str(), 1, "probe");
    return log_.contains("probe");
  }

  LogCapture log_;
};

TEST_F(Logging, ALineHasItsPrefixAndIsCutAtItsRoom) {
  const std::string start = prefix(kavo_thread_get_id());
  ZAL_debug_v2(ZAL_LOG_ERROR, "a/b.c", 7, "%s %d", "code", 5);
  ZAL_debug_runtime(ZAL_LOG_RUNTIME_LOW, "a/b.c", 8, "%300s", "");
  pd_type = 10;
  ZAL_debug("100%d", ZAL_LOG_LOW, "a/b.c", 9);

  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, start + "code 5");
  EXPECT_EQ(lines[0].file, "a/b.c");
  EXPECT_EQ(lines[0].line, 7);
  EXPECT_EQ(lines[1].text, start + std::string(255 - start.size(), ' '));
  EXPECT_EQ(lines[1].file, "b.c");
  EXPECT_EQ(lines[2].text, prefix(kavo_thread_get_id(), "") + "100%d");
}

TEST_F(Logging, RoutingBitsChooseTheSinksAndEachGetsTheArguments) {
  const LogCapture spare(Slot::Spare);
  const LogCapture diagnostic(Slot::Diagnostic);
  for (const uint32_t bits : {0x0u, 0x10000000u, 0x20000000u, 0xb0000000u}) {
    ZAL_debug_v2(bits | ZAL_LOG_ERROR, "", 1, "%x", bits >> 28);
  }
  EXPECT_THAT(log_.messages(), ElementsAre("0", "1", "b"));
  EXPECT_THAT(spare.messages(), ElementsAre("0", "2", "b"));
  EXPECT_THAT(diagnostic.messages(), ElementsAre("0", "2", "b"));
  EXPECT_EQ(log_.lines().back().level, ZAL_LOG_PREFORMATTED | ZAL_LOG_ERROR);
}

TEST_F(Logging, OnlyItsOwnerRemovesASinkAndASinkMayLog) {
  const zal_debug_hook_fn echo = [](void*, uint32_t, const char*, int, const char*, const char*,
                                    va_list, uint32_t, uint32_t) {
    ZAL_debug("echo", ZAL_LOG_FORWARD_ONLY, "", 1);
    return 0;
  };
  int context = 0;
  ASSERT_EQ(ZAL_debug_hook_add(echo, &context, Slot::Spare), OMN_SUCCESS);
  EXPECT_EQ(ZAL_debug_hook_remove(echo, nullptr, Slot::Spare), OMN_ERR_NOINSTANCE);
  EXPECT_EQ(ZAL_debug_hook_remove(echo, &context, Slot::Diagnostic), OMN_ERR_NOINSTANCE);
  ZAL_debug("one", ZAL_LOG_LOW, "", 1);
  EXPECT_EQ(ZAL_debug_hook_remove(echo, &context, Slot::Spare), OMN_SUCCESS);
  ZAL_debug("two", ZAL_LOG_LOW, "", 1);

  EXPECT_THAT(log_.messages(), ElementsAre("one", "echo", "two"));
}

TEST_F(Logging, TheMaskSwitchesEachRuntimeLevel) {
  for (const uint32_t level : {0x20u, 0x40u, 0x92u}) EXPECT_FALSE(passes("", level)) << level;

  ZAL_setVRELRuntimeLoggingParams(1 << 0x12, nullptr, 0);
  EXPECT_TRUE(passes("", ZAL_LOG_RUNTIME_HIGH));
  EXPECT_TRUE(passes("", ZAL_LOG_RUNTIME_HIGH | ZAL_LOG_FORWARD_ONLY));
  EXPECT_FALSE(passes("", ZAL_LOG_RUNTIME_MEDIUM));
}

TEST_F(Logging, FiltersMatchTheStartOfTheModuleOrOfTheFile) {
  const struct {
    const char* filter;
    const char* path;
    bool passes;
  } cases[] = {
      {"ravix_invoke", "x/platform/ravix_invoke/src/map.c", true},
      {"ravix", "/platform/ravix_invoke/src/map.c", true},
      {"ravix_invoke", "x/platform/ravix_mem/platform/ravix_invoke/map.c", false},
      {"map", "x/platform/ravix_mem/src/map.c", false},
      {"map.c", "x/platform/ravix_mem/src/map.cpp", true},
      {"map.c", "x/platform/ravix_mem/src/unmap.c", false},
      {"mine", "mine/src/a.c", true},
      {"mine", "/mine/src/a.c", false},
      {"mine/src", "mine/src/a.c", false},
      {"nothing", "x/platform/y/s2g_server.c", true},
      {"ZAL_utils", __FILE__, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(set_filters({"other", c.filter}), OMN_SUCCESS);
    EXPECT_EQ(passes(c.path), c.passes) << c.filter << " on " << c.path;
  }

  ZAL_setVRELRuntimeLoggingParams(UINT32_MAX, nullptr, 0);
  EXPECT_FALSE(passes("unlisted/a.c"));
  ZAL_debug_v2(ZAL_LOG_RUNTIME_HIGH, "unlisted/a.c", 1, "never filtered");
  EXPECT_TRUE(log_.contains("never filtered"));
}

TEST_F(Logging, TheFilterListIsBounded) {
  const std::string long_name(2000, 'x');
  std::vector<const char*> filters(150, "dropped");
  std::fill_n(filters.begin(), 100, long_name.c_str());
  filters[99] = "last";
  ASSERT_EQ(set_filters(filters), OMN_SUCCESS);

  EXPECT_TRUE(passes("last/a.c"));
  EXPECT_FALSE(passes("dropped/a.c"));
  EXPECT_TRUE(passes(long_name.substr(0, 1023) + "/a.c"));
  EXPECT_FALSE(passes(long_name.substr(0, 1022) + "/a.c"));
}

TEST_F(Logging, AFailedUpdateKeepsTheOldListAndLetsTheHeapAndTheHookLog) {
  ASSERT_EQ(set_filters({"heap", "hook"}), OMN_SUCCESS);
  log_.clear();

  EXPECT_EQ(set_filters({"new", nullptr}), OMN_ERR_BADPARM);
  heap_is_full = true;
  EXPECT_EQ(set_filters({"new"}), OMN_ERR_NOMEMORY);

  EXPECT_THAT(log_.messages(), ElementsAre("hook 0x8000040e", "allocating", "hook 0x80000402"));
  EXPECT_FALSE(passes("new/a.c"));
}

TEST_F(Logging, EveryThreadKeepsItsOwnIdsWhenTheCacheRunsOut) {
  constexpr int kRounds = 65;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    race(kThreads, [](int) {
      for (int i = 0; i < 2; ++i) ZAL_debug_v2(ZAL_LOG_LOW, "ids", 1, "%u", kavo_thread_get_id());
    });
  }
  int checked = 0;
  for (const auto& line : log_.lines()) {
    if (line.file != "ids") continue;
    ASSERT_EQ(line.text, prefix(std::stoul(line.message)) + line.message);
    ++checked;
  }
  EXPECT_EQ(checked, 2 * kRounds * kThreads);
}

}  // namespace
}  // namespace ravix::test
