// The module table against a runtime linker that does as it is told and writes down what happens.
#include "mod_table/mod_table.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform_libs/libraries.h"
#include "rtld/dl.h"
#include "support/log_capture.h"

namespace ravix {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kUri[] = "file:///dir/liba.so?a_entry&_modver=1.0";
constexpr uint64_t kSession = 0x1122334455667788;
constexpr uint32_t kMethod = 0x05000000;
constexpr uint32_t kOldestVersion = 10043;
constexpr uint32_t kTooOld = 10042;

struct World {
  std::vector<std::string> events;
  std::map<std::string, const void*> symbols;  // of any library; without any, none can be loaded
  int unload_result = 0;
  int session_result = 0;
  std::function<void()> during_method;
  int allocations_left = -1;
  int blocks = 0;
} world;

void note(const std::string& what, const char* name = nullptr) {
  world.events.push_back(name ? what + " " + name : what);
}

int plain_entry(uint32_t, remote_arg*) { return 1; }
int other_entry(uint32_t, remote_arg*) { return 2; }

int session_entry(remote_handle64 session, uint32_t sc, remote_arg* args) {
  if (sc == 0x00020001) {
    note("session", static_cast<const char*>(remote_buf_data(&args[1])));
    args[2].h64 = kSession;
    return world.session_result;
  }
  if (sc == 0x01000010) {
    note(args[0].h64 == kSession ? "end session" : "end another session");
    return 0;
  }
  if (world.during_method) std::exchange(world.during_method, {})();
  note("method");
  return session == kSession ? 0 : -1;
}

}  // namespace

#define DOUBLE(symbol, declaration)  \
  declaration asm("__wrap_" symbol); \
  declaration

namespace doubles {

DOUBLE("_ZN5ravix6dlopenEPKci", void* open(const char* name, int mode)) {
  EXPECT_EQ(mode, 0x102);
  if (world.symbols.empty()) return nullptr;
  note("load", name);
  return &world;
}
DOUBLE("_ZN5ravix5dlsymEPvPKc", const void* symbol(void*, const char* name)) {
  return world.symbols[name];
}
DOUBLE("_ZN5ravix7dlcloseEPv", int close(void*)) { return note("unload"), world.unload_result; }
DOUBLE("_ZN5ravix6dlinfoEPviPj", int info(void*, int request, uint32_t* out)) {
  return *out = request, 0;
}
DOUBLE("_ZN5ravix12dlerror_textEv", LoaderErrorText error()) { return {"the linker's text"}; }
DOUBLE("_ZN5ravix33ravix_user_power_set_loading_voteEPKc", int vote(const char* name)) {
  return note("vote", name), 0;
}
DOUBLE("_ZN5ravix35ravix_user_power_reset_loading_voteEPKc", int unvote(const char*)) {
  return note("unvote"), 0;
}
DOUBLE("_ZN5ravix26ravix_user_heap_set_markerEjt", uint16_t marker(uint32_t, uint16_t)) {
  return note("marker"), 0;
}
DOUBLE("_ZN5ravix30ravix_user_heap_get_block_infoEjPKcPjS2_S2_",
       void leaks(uint32_t phase, const char* name, uint32_t*, uint32_t*, uint32_t*)) {
  note("leaks" + std::to_string(phase), name);
}

void* real_calloc(size_t count, size_t size) asm("__real__ZN5ravix10rpc_callocEmm");
void real_free(void* block) asm("__real__ZN5ravix8rpc_freeEPv");

DOUBLE("_ZN5ravix10rpc_callocEmm", void* allocate(size_t count, size_t size)) {
  if (world.allocations_left-- == 0) return nullptr;
  ++world.blocks;
  return real_calloc(count, size);
}
DOUBLE("_ZN5ravix8rpc_freeEPv", void release(void* block)) {
  world.blocks -= block != nullptr;
  real_free(block);
}

}  // namespace doubles

namespace {

class ModTable : public testing::Test {
 protected:
  void SetUp() override {
    world = {};
    ASSERT_EQ(pl_lib_init(_pl_gpls), 0);
    ASSERT_EQ(pl_lib_init(_pl_mod_table), 0);
  }
  void TearDown() override {
    module_register_notify(nullptr, nullptr, nullptr, nullptr);
    pl_lib_deinit(_pl_gpls);
    pl_lib_deinit(_pl_mod_table);
  }

  static void provide_library() {
    world.symbols = {{"a_entry", reinterpret_cast<void*>(session_entry)},
                     {"a_entry_tolc_version", &kOldestVersion},
                     {"b_skel_invoke", reinterpret_cast<void*>(plain_entry)},
                     {"b_skel_invoke_tolc_version", &kOldestVersion}};
  }

  int open(const char* uri) { return mod_table_open(uri, &handle_, text_, &linker_error_); }
  int close() { return mod_table_close(handle_, text_, &linker_error_); }
  int invoke() { return mod_table_invoke(handle_, kMethod, nullptr); }
  static std::vector<std::string> events() { return std::exchange(world.events, {}); }

  uint32_t handle_ = 0;
  char text_[11] = "";
  int32_t linker_error_ = 0;
};

TEST_F(ModTable, LoadsRoutesAndUnloadsInOrder) {
  provide_library();
  module_register_notify(
      [](const char* name, uint32_t, void* library, uint32_t address, uint32_t size) {
        EXPECT_EQ(library, &world);
        return note("opened " + std::to_string(address) + std::to_string(size), name), 0;
      },
      [](void*) { return note("closed"), 0; },
      [](uint32_t, uint32_t method) { return note("start " + std::to_string(method)), 0; },
      [](uint32_t, uint32_t method) { return note("end " + std::to_string(method)), 0; });

  ASSERT_EQ(open(kUri), 0);
  EXPECT_THAT(events(), ElementsAre("vote dir/liba.so", "load dir/liba.so", "session "s + kUri,
                                    "opened 34 liba.so", "marker", "unvote"));
  EXPECT_EQ(invoke(), 0);
  EXPECT_THAT(events(), ElementsAre("start 5", "method", "end 5"));
  EXPECT_EQ(close(), 0);
  EXPECT_THAT(events(),
              ElementsAre("vote dir/liba.so", "closed", "end session", "leaks0 dir/liba.so",
                          "unload", "leaks1 dir/liba.so", "unvote"));
  EXPECT_EQ(invoke(), OMN_ERR_BADHANDLE);
  EXPECT_EQ(close(), OMN_ERR_NOTOPEN);
}

TEST_F(ModTable, EachOpenHasItsOwnHandleAndTheProcessEndClosesWhatIsLeft) {
  EXPECT_EQ(close(), OMN_ERR_BADSTATE);
  provide_library();
  ASSERT_EQ(open(kUri), 0);
  const uint32_t first = handle_;
  events();
  ASSERT_EQ(open("b"), 0);
  EXPECT_THAT(events(), ElementsAre("vote libb_skel.so", "load libb_skel.so", "unvote"));
  EXPECT_NE(handle_, first);
  EXPECT_EQ(invoke(), 1);

  world.unload_result = -1;
  EXPECT_EQ(close(), -1);
  EXPECT_STREQ(text_, "the linker");
  EXPECT_THAT(events(), ElementsAre("leaks0", "unload", "leaks1"));
  pl_lib_deinit(_pl_gpls);
  EXPECT_THAT(events(), ElementsAre("end session", "unload"));
}

TEST_F(ModTable, AModuleClosedDuringACallStaysUntilThatReturns) {
  provide_library();
  ASSERT_EQ(open(kUri), 0);
  events();
  world.during_method = [&] {
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(close(), OMN_ERR_NOTOPEN);
    EXPECT_EQ(invoke(), OMN_ERR_BADHANDLE);
  };
  EXPECT_EQ(invoke(), 0);
  EXPECT_THAT(events(), ElementsAre("method", "end session", "unload"));
}

// The thread's lane counts the outer call, so the inner one is counted by its module.
TEST_F(ModTable, TwoModulesInOneLaneEachStayForTheirOwnCall) {
  provide_library();
  ASSERT_EQ(open(kUri), 0);
  const uint32_t outer = handle_;
  ASSERT_EQ(open(kUri), 0);
  events();
  world.during_method = [&] {
    world.during_method = [&] {
      EXPECT_EQ(close(), 0);
      EXPECT_EQ(mod_table_close(outer, text_, &linker_error_), 0);
    };
    EXPECT_EQ(invoke(), 0);
  };
  EXPECT_EQ(mod_table_invoke(outer, kMethod, nullptr), 0);
  EXPECT_THAT(events(),
              ElementsAre("method", "end session", "unload", "method", "end session", "unload"));
}

TEST_F(ModTable, ChecksTheUriAndTheSkeleton) {
  provide_library();
  world.symbols["old"] = world.symbols["bare"] = world.symbols["new"] = world.symbols["a_entry"];
  world.symbols["old_tolc_version"] = &kTooOld;
  world.symbols["new_tolc_version"] = &kOldestVersion;
  world.symbols["new_uri"] = "file:///l?new&_modver=1.0&_idlver=2";
  const struct {
    const char* uri;
    int result;
    int linker_error = 0;
  } cases[] = {
      {"file://l?a_entry&_modver=1", 0},
      {"file:///l?a_entry&_mod=2.0&flag&_hpriority=3&x=a=b&_m=1.&", 0},
      {"file:///l?new&_modver=1.0&_idlver=2", 0},
      {"file:///?a_entry&_modver=1.0", OMN_ERR_FAILED},
      {"file:///l", OMN_ERR_FAILED},
      {"file:///l?", OMN_ERR_FAILED},
      {"file:///l?a_entry&&_modver=1.0", OMN_ERR_FAILED},
      {"file:///l?a_entry&_modver=", OMN_ERR_FAILED},
      {"file:///l?a_entry&", OMN_ERR_VERSIONMISMATCH},
      {"file:///l?a_entry&_modver", OMN_ERR_VERSIONMISMATCH},
      {"file:///l?a_entry&_modver=1.00", OMN_ERR_VERSIONMISMATCH},
      {"file:///l?a_entry&_modver=2.0", OMN_ERR_VERSIONMISMATCH},
      {"file:///l?a_entry&_modver=1.0&_idlver=2", OMN_ERR_IDLVERSION},
      {"file:///l?old&_modver=1.0", OMN_ERR_UNSUPPORTED},
      {"file:///l?bare&_modver=1.0", OMN_ERR_UNSUPPORTED},
      {"file:///l?absent&_modver=1.0", 0, OMN_ERR_NOSYMBOL},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.uri);
    EXPECT_EQ(open(each.uri), each.result);
    EXPECT_EQ(linker_error_, each.linker_error);
    EXPECT_EQ(handle_ != 0, each.result == 0 && each.linker_error == 0);
    if (handle_) close();
    const auto seen = events();
    EXPECT_EQ(std::ranges::count(seen, "load l"), std::ranges::count(seen, "unload"));
  }

  world.session_result = 7;
  EXPECT_EQ(open(kUri), 7);
  EXPECT_THAT(events(), testing::Contains("unload"));
}

TEST_F(ModTable, LogsOnlyTheLinkersTextOfTheFailedCall) {
  const test::LogCapture log;
  provide_library();
  ASSERT_EQ(open(kUri), 0);
  const uint32_t opened = handle_;

  std::strcpy(text_, "stale text");
  EXPECT_EQ(open("file:///l"), OMN_ERR_FAILED);
  EXPECT_EQ(mod_table_open("file:///l", &handle_, {}, nullptr), OMN_ERR_FAILED);
  handle_ = 0x3039;
  EXPECT_EQ(close(), OMN_ERR_NOTOPEN);
  EXPECT_EQ(mod_table_close(handle_, {}, nullptr), OMN_ERR_NOTOPEN);
  EXPECT_EQ(log.count("failed for file:///l (dlerr: )"), 2u);
  EXPECT_EQ(log.count("mod_table_close failed for handle 0x3039 ()"), 2u);

  handle_ = opened;
  world.unload_result = -1;
  EXPECT_EQ(mod_table_close(handle_, {}, nullptr), -1);
  EXPECT_TRUE(log.contains(" (the linker's text)"));
  EXPECT_EQ(log.count("stale"), 0u);
}

TEST_F(ModTable, OverridesComeBeforeTheLinkerAndOtherStaticModulesAfterIt) {
  ASSERT_EQ(mod_table_register_static("b", other_entry), 0);
  EXPECT_EQ(open("c"), 0);
  EXPECT_EQ(handle_, 0u);
  EXPECT_EQ(linker_error_, OMN_ERR_LOADFAILED);
  EXPECT_STREQ(text_, "the linker");
  EXPECT_EQ(mod_table_open("c", &handle_, {}, nullptr), 0);

  EXPECT_EQ(open("b"), 0);
  EXPECT_EQ(linker_error_, 0);
  EXPECT_EQ(invoke(), 2);
  provide_library();
  EXPECT_EQ(open("b"), 0);
  EXPECT_EQ(invoke(), 1);

  ASSERT_EQ(mod_table_register_static_override("b", plain_entry), 0);
  ASSERT_EQ(mod_table_register_static_override("b", other_entry), 0);
  events();
  EXPECT_EQ(open("b"), 0);
  EXPECT_EQ(invoke(), 2);
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(ModTable, FindsAStaticModuleByItsCanonicalUri) {
  ASSERT_EQ(mod_table_register_static_override1(kUri, session_entry), 0);
  const char* const uri = "file://dir/liba.so?a_entry&_m=1.0";
  ASSERT_EQ(open(uri), 0);
  EXPECT_EQ(invoke(), 0);
  EXPECT_EQ(close(), 0);
  EXPECT_THAT(events(), ElementsAre("session "s + uri, "method", "vote dir/liba.so", "end session",
                                    "unvote"));
}

TEST_F(ModTable, AFixedHandleKeepsItsFirstRegistration) {
  EXPECT_EQ(mod_table_register_const_handle(6, "first", plain_entry), 0);
  EXPECT_EQ(mod_table_register_const_handle(6, "second", other_entry), OMN_ERR_EXITING);
  EXPECT_EQ(mod_table_register_const_handle1(9, kSession, "third", session_entry), 0);
  EXPECT_EQ(mod_table_invoke(6, kMethod, nullptr), 1);
  EXPECT_EQ(mod_table_invoke(9, kMethod, nullptr), 0);
  EXPECT_EQ(mod_table_invoke(2, kMethod, nullptr), OMN_ERR_BADHANDLE);
}

TEST_F(ModTable, NoFailedAllocationLeavesAnythingBehind) {
  provide_library();
  invoke();  // makes the process's table
  const int blocks = world.blocks;
  for (int spared = 0; world.allocations_left < 0; ++spared) {
    world.allocations_left = spared;
    const int result = open(kUri);
    EXPECT_THAT(result, testing::AnyOf(0, OMN_ERR_NORPCMEMORY));
    if (result == 0) close();
    EXPECT_EQ(world.blocks, blocks) << "after " << spared << " allocations";
  }
}

}  // namespace
}  // namespace ravix
