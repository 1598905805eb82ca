// The service table's rules, and search paths.
#include "diagnostics.h"
#include "harness.h"
#include "paths.h"

namespace ravix::test {
namespace {

using testing::ElementsAre;

using Start = LinkerTest;

// A table of `words` words in which exactly the given slots are set.
int install(size_t words, std::initializer_list<int> slots) {
  std::array<uintptr_t, 55> table = {words * sizeof(void*)};
  for (const int slot : slots) table[slot] = 0x1000 + slot;
  return _rtld_set_vtbl(reinterpret_cast<const rtld_vtbl*>(table.data()));
}

std::vector<int> slots_taken() {
  const auto installed = std::bit_cast<std::array<uintptr_t, 55>>(_rtld_vtbl);
  std::vector<int> slots;
  for (size_t slot = 1; slot < installed.size(); ++slot) {
    if (installed[slot] == 0x1000 + slot) slots.push_back(static_cast<int>(slot));
    const bool has_default = slot >= 5 && slot <= 13;
    EXPECT_TRUE(installed[slot] != 0 || !has_default) << slot;
  }
  return slots;
}

TEST_F(Start, SlotsAreTakenOnlyInWholeGroupsThatTheTableHolds) {
  const auto taken = [](size_t words, std::initializer_list<int> slots) {
    EXPECT_EQ(install(words, slots), 1);
    return slots_taken();
  };
  EXPECT_THAT(taken(5, {2, 3, 4, 5}), ElementsAre(2, 3, 4));
  EXPECT_THAT(taken(4, {1, 2, 3, 4}), ElementsAre(1));
  EXPECT_THAT(taken(13, {5, 12}), ElementsAre());
  EXPECT_THAT(taken(14, {5, 12}), ElementsAre(5, 12));
  EXPECT_THAT(taken(55, {21, 22, 34, 41, 42, 44, 45, 52, 54}), ElementsAre(54));
  EXPECT_THAT(taken(55, {41, 42, 43, 44, 45}), ElementsAre(41, 42, 43, 44, 45));
}

TEST_F(Start, AHalfFilledGroupIsRefusedAndChangesNothing) {
  const auto refused = [](std::initializer_list<int> slots) {
    _rtld_error_clear();
    EXPECT_EQ(install(55, slots), 0);
    return std::string(dlerror());
  };
  EXPECT_EQ(refused({2, 3}), "If one verify fn ptr specified, all must be");
  EXPECT_EQ(refused({19}), "If one uimg fn ptr specified, all must be");
  EXPECT_EQ(refused({20, 22}), "If one streaming hash fn ptr specified, all must be");
  EXPECT_EQ(refused({33, 34}), "If one uimage map fn ptr specified, all must be");
  EXPECT_EQ(refusal("libleaf.so"), "(it opened)");
}

TEST_F(Start, TheTableMayForbidLoadingOrAModulesArchitecture) {
  use_services([](rtld_vtbl& table) { table.check_arch = [](uint32_t) { return 2; }; });
  EXPECT_EQ(refusal("libleaf.so"), "unknown error");
  use_services([](rtld_vtbl& table) { table.loading_allowed = [] { return 0; }; });
  EXPECT_EQ(refusal("libleaf.so"), "Dynamic loading not allowed");
}

TEST_F(Start, PathsGoToTheFrontOrTheEndOnceEach) {
  SearchPathList paths;
  for (const char* text : {"a:b:a", ":c:b", "d::e"}) _rtld_add_paths(paths, text);
  std::vector<std::string> directories;
  for (const SearchPath& path : paths) directories.emplace_back(path.directory());
  EXPECT_THAT(directories, ElementsAre("d", "", "e", "a", "b", "c"));
  clear_paths(paths);
}

}  // namespace
}  // namespace ravix::test
