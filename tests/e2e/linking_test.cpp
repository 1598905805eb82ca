// Real, signed modules in a real PD: what the runtime linker promises their authors.
#include <zlib.h>

#include <fstream>
#include <future>

#include "ZAL/dl.h"
#include "pd_test.h"
#include "support/temp_dir.h"
#include "test_modules/events.h"
#include "test_modules/linker.h"

namespace ravix::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class Linking : public PdTest {
 protected:
  void SetUp() override {
    linker_ = start({.library_path = {RAVIX_TEST_MODULES}}).open(linker::kName);
    events();
  }

  void TearDown() override {
    linker_.close();
    PdTest::TearDown();
  }

  // The handle, or 0 and the loader's text.
  std::pair<uint32_t, std::string> try_open(const char* name, int mode) {
    uint32_t handle = 0;
    char error[128] = {};
    EXPECT_EQ(linker_.call(linker::kOpen, name, mode, &handle, error), 0);
    return {handle, error};
  }

  uint32_t open(const char* name, int mode = RTLD_NOW) {
    const auto [handle, error] = try_open(name, mode);
    EXPECT_NE(handle, 0u) << name << ": " << error;
    return handle;
  }
  std::string refusal(const char* name) { return try_open(name, RTLD_NOW).second; }
  void close(uint32_t module) { EXPECT_EQ(linker_.call(linker::kClose, module), 0); }

  int call(uint32_t module, const char* function, int argument = 0) {
    int32_t result = -1;
    EXPECT_EQ(linker_.call(linker::kCall, module, function, argument, &result), 0) << function;
    return result;
  }

  // The modules' events since the last call.
  std::vector<std::string> events() {
    const std::vector<std::string> all = events_in(pd().log());
    return {all.begin() + std::exchange(events_seen_, all.size()), all.end()};
  }

  // As the host's kernel shows them, such as "r-x".
  std::string permissions_at(uint64_t address) {
    std::ifstream maps("/proc/" + std::to_string(pd().pid()) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      uint64_t first = 0;
      uint64_t end = 0;
      char permissions[4] = {};
      sscanf(line.c_str(), "%lx-%lx %3s", &first, &end, permissions);
      if (address >= first && address < end) return permissions;
    }
    return "unmapped";
  }

  apps::Handle linker_;

 private:
  size_t events_seen_ = 0;
};

TEST_F(Linking, OneModuleRunsMappedFromABufferAndByPath) {
  const auto run = [&](uint32_t module) {
    EXPECT_EQ(call(module, "notes", 39999), 42);
    close(module);
  };
  run(open("libnotes.so"));

  uint32_t from_buffer = 0;
  const std::string file = read_file(RAVIX_TEST_MODULES "/libnotes.so");
  ASSERT_EQ(linker_.call(linker::kOpenBuffer, "libno_such_file.so", file, &from_buffer), 0);
  run(from_buffer);

  ASSERT_EQ(pd().open("load_by_path").call(0), 0);
  run(open("libnotes.so"));
  EXPECT_THAT(refusal("libabsent.so"), HasSubstr("cannot open libabsent.so, errno"));
}

// Its modules have a GNU hash table, a System V one, and both.
TEST_F(Linking, ADiamondStartsFromItsBottomAndEndsFromItsTop) {
  const uint32_t top = open("libtop.so");
  EXPECT_THAT(events(), ElementsAre("leaf:init", "left:init", "right:init", "top:init"));
  EXPECT_EQ(call(top, "top"), 5);
  close(top);
  EXPECT_THAT(events(), ElementsAre("top:fini", "left:fini", "right:fini", "leaf:fini"));
}

TEST_F(Linking, AnIncompleteGraphIsRefusedBeforeAnyOfItRuns) {
  EXPECT_THAT(refusal("liborphan.so"), HasSubstr("libabsent.so"));
  EXPECT_EQ(refusal("libping.so"), "Failed to load needed library libping.so");
  EXPECT_THAT(refusal("libincomplete.so"),
              testing::MatchesRegex("undefined symbol PLT  #[0-9]+ defined_nowhere in .*"));
  EXPECT_THAT(events(), IsEmpty());

  EXPECT_NE(refusal("libmapper.so"), "");
  EXPECT_TRUE(logs("symbol mmap is blacklisted"));
}

TEST_F(Linking, WeakSymbolsGiveWayOrAreNull) {
  const uint32_t module = open("libbinding.so");
  EXPECT_EQ(call(module, "missing_weak_symbols"), 0);
  EXPECT_EQ(call(module, "weak_definitions"), 23);
  EXPECT_EQ(call(module, "names_its_dependency"), 1);
}

TEST_F(Linking, ALazyCallKeepsEveryArgument) {
  const uint32_t module = open("libbinding.so", RTLD_LAZY);
  // The first round goes through the binder.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call(module, "integers"), 1234567);
    EXPECT_EQ(call(module, "doubles"), 123456789);
    EXPECT_EQ(call(module, "variadic"), 456);
    if (__builtin_cpu_supports("avx")) {
      EXPECT_EQ(call(module, "vector"), 1234);
    }
  }
}

TEST_F(Linking, ALazyCallWithoutADefinitionEndsThePd) {
  const uint32_t module = open("libincomplete.so", RTLD_LAZY);
  EXPECT_EQ(call(module, "complete", 1), 2);
  int32_t result = 0;
  EXPECT_NE(linker_.call(linker::kCall, module, "incomplete", 1, &result), 0);
  EXPECT_THAT(crash_report(), HasSubstr("] incomplete+0x"));
  EXPECT_TRUE(logs("defined_nowhere in ./libincomplete.so"));
}

TEST_F(Linking, EachThreadHasItsOwnVariablesAndDestroysThem) {
  const uint32_t module = open("libper_thread.so");
  events();
  EXPECT_EQ(call(module, "add_to_total", 1), 1101);
  EXPECT_EQ(call(module, "on_a_new_thread", 5), 1105);
  EXPECT_THAT(events(), ElementsAre("per_thread:farewell"));
  EXPECT_EQ(call(module, "add_to_total", 1), 2102);
  EXPECT_EQ(call(module, "dlsym_finds_own_instance"), 1);

  // The serving thread's destructor outlives the close, and runs when the PD ends.
  call(module, "leave_a_destructor");
  close(module);
  linker_.close();
  stop();
  EXPECT_THAT(events(), ElementsAre("per_thread:fini", "leaf:fini", "linker_skel:fini",
                                    "per_thread:farewell"));
}

TEST_F(Linking, AMicroImagePutsInIslandMemoryWhatItAsksFor) {
  const struct {
    const char* file;
    uint32_t layout;
    int island_parts;
  } kCases[] = {{"libisland.so", 2, 111}, {"libsplit3.so", 3, 101}, {"libsplit4.so", 4, 101}};
  for (const auto& [file, layout, island_parts] : kCases) {
    const uint32_t module = open(file, RTLD_LAZY);
    uint32_t reported = 0;
    EXPECT_EQ(linker_.call(linker::kInfo, module, RTLD_DI_LAYOUT, &reported), 0);
    EXPECT_EQ(reported, layout);
    EXPECT_EQ(call(module, "prime", 2), 5) << file;
    EXPECT_EQ(call(module, "island_parts"), island_parts) << file;
    close(module);
  }
}

TEST_F(Linking, AModuleGetsTheCLibraryTheUserHeapAndSealedCode) {
  const uint32_t module = open("libruntime.so");
  EXPECT_EQ(call(module, "through_the_c_library", 343), 7);
  EXPECT_GE(call(module, "user_heap_growth", 10'000), 30'000);
  EXPECT_EQ(call(module, "overridden"), 1);
  EXPECT_EQ(call(module, "touch_zeros", 4999), 0);
  EXPECT_EQ(permissions_at(call(module, "address_of_code")), "r-x");
  EXPECT_EQ(permissions_at(call(module, "address_of_data")), "rw-");

  EXPECT_EQ(call(module, "count_with_a_static"), 1);
  EXPECT_EQ(call(module, "count_with_a_static"), 2);
  close(module);
  EXPECT_THAT(events(), ElementsAre("runtime:made", "runtime:destroyed"));
}

TEST_F(Linking, AModulesVotesGoWithIt) {
  const auto own_vote =
      testing::Contains(testing::Field(&root::Vote::module, HasSubstr("runtime")));
  const uint32_t module = open("libruntime.so");
  ASSERT_EQ(call(module, "vote", ZAL_DCVS_VCORNER_MAX), 0);
  EXPECT_THAT(pd().journal().votes(), own_vote);
  close(module);
  EXPECT_THAT(pd().journal().votes(), testing::Not(own_vote));
}

TEST_F(Linking, TheDistributionsZlibCompressesInThePd) {
  std::string text;
  for (int number = 0; number < 20'000; ++number) text += std::to_string(number % 977) + ' ';
  std::vector<Bytef> packed(text.size());
  uint32_t packed_size = 0;
  ASSERT_EQ(pd().open("deflate").call(0, {text}, {packed, packed_size}), 0);
  EXPECT_LT(packed_size, text.size() / 4);

  std::string expanded(text.size(), '\0');
  uLongf size = expanded.size();
  ASSERT_EQ(
      uncompress(reinterpret_cast<Bytef*>(expanded.data()), &size, packed.data(), packed_size),
      Z_OK);
  EXPECT_EQ(expanded, text);
}

TEST_F(Linking, ACloseDuringACallUnloadsAfterIt) {
  const apps::Buffer memory = pd().allocate(sizeof(linker::Gate));
  const std::span<linker::Gate> gate = memory.as<linker::Gate>();
  const apps::Endpoint endpoint = linker_;
  auto result =
      std::async(std::launch::async, [&] { return endpoint.call(linker::kWaitAtGate, gate); });
  EXPECT_TRUE(eventually([&] { return gate[0].entered != 0; }));

  EXPECT_EQ(linker_.close(), 0);
  EXPECT_THAT(events(), IsEmpty());
  gate[0].open = 1;
  EXPECT_EQ(result.get(), 0);
  EXPECT_TRUE(logs("linker_skel:fini"));
  EXPECT_THAT(events(), ElementsAre("linker_skel:released", "linker_skel:fini"));
}

TEST_F(Linking, ThreadsOpenCallAndCloseAtOnce) {
  linker_.close();
  on_threads(4, [&](int thread) {
    const std::string name = thread % 2 == 0 ? "top" : "left";
    for (int round = 0; round < 5; ++round) {
      const apps::Handle driver = pd().open(linker::kName);
      uint32_t module = 0;
      char error[128] = {};
      int32_t result = 0;
      ASSERT_EQ(
          driver.call(linker::kOpen, ("lib" + name + ".so").c_str(), RTLD_LAZY, &module, error), 0);
      EXPECT_EQ(driver.call(linker::kCall, module, name.c_str(), 0, &result), 0) << error;
      EXPECT_EQ(result, name == "top" ? 5 : 2);
      EXPECT_EQ(driver.call(linker::kClose, module), 0);
    }
  });
  const std::vector<std::string> all = events();
  EXPECT_EQ(std::count(all.begin(), all.end(), "leaf:init"),
            std::count(all.begin(), all.end(), "leaf:fini"));
}

}  // namespace
}  // namespace ravix::test
