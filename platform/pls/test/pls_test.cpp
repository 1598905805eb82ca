#include <gmock/gmock.h>

#include <atomic>
#include <vector>

#include "base/principal.h"
#include "platform_libs/libraries.h"
#include "pls/process_local.h"
#include "support/kavo_threads.h"
#include "support/wait.h"

namespace ravix::test {
namespace {

using testing::ElementsAre;

constexpr uintptr_t kType = 7;

std::vector<int> destroyed;

// Stores the context's value, and fails with it when it is negative.
int construct(void* context, void* object) {
  const int value = *static_cast<int*>(context);
  *static_cast<int*>(object) += value;
  return std::min(value, 0);
}

void destroy(void* object) { destroyed.push_back(*static_cast<int*>(object)); }

// The value of the object that the call gave, or the call's failure.
int value_from(decltype(ZAL_pls_add) call, uintptr_t key, int value, size_t size = sizeof(int)) {
  void* object = nullptr;
  const int code = call(kType, key, size, construct, &value, destroy, &object);
  return code != OMN_SUCCESS ? code : *static_cast<int*>(object);
}

class Storage : public testing::Test {
 protected:
  Storage() {
    destroyed.clear();
    EXPECT_EQ(pl_lib_init(_pl_gpls), OMN_SUCCESS);
  }
  ~Storage() override { pl_lib_deinit(_pl_gpls); }

  void* object_ = nullptr;
};

TEST_F(Storage, ObjectsLiveUntilTheStopAndGoNewestFirst) {
  EXPECT_EQ(value_from(ZAL_pls_add_lookup, 0, 1), 1);
  EXPECT_EQ(value_from(zint_pls_add_lookup, 0, 2), 1);
  EXPECT_EQ(value_from(ZAL_pls_add_lookup, 1, 3), 3);
  EXPECT_EQ(value_from(ZAL_pls_add, 0, 4), 4);
  ASSERT_EQ(ZAL_pls_lookup(kType, 0, &object_), OMN_SUCCESS);
  EXPECT_EQ(*static_cast<int*>(object_), 4);
  EXPECT_EQ(ZAL_pls_lookup(kType + 1, 0, &object_), OMN_ERR_BADSTATE);

  pl_lib_deinit(_pl_gpls);
  EXPECT_THAT(destroyed, ElementsAre(4, 3, 1));
  EXPECT_EQ(value_from(ZAL_pls_add_lookup, 0, 1), OMN_ERR_BADSTATE);
  EXPECT_EQ(value_from(ZAL_pls_add, 0, 1), OMN_ERR_BADSTATE);
  EXPECT_EQ(ZAL_pls_lookup(kType, 0, &object_), OMN_ERR_BADSTATE);
}

// Whichever thread stops the registry, a destructor works for whom its registrant worked.
TEST_F(Storage, ADestructorWorksForWhomItsRegistrantWorked) {
  static std::vector<Principal> seen;
  seen.clear();
  const auto add = [](uintptr_t key) {
    void* object = nullptr;
    const ZAL_pls_dtor note = [](void*) { seen.push_back(current_principal()); };
    EXPECT_EQ(ZAL_pls_add_lookup(kType, key, sizeof(int), nullptr, nullptr, note, &object),
              OMN_SUCCESS);
  };
  add(0);
  {
    const WorkingFor device(Principal::kDevice);
    add(1);
  }
  pl_lib_deinit(_pl_gpls);
  EXPECT_THAT(seen, ElementsAre(Principal::kDevice, Principal::kCallers));
  EXPECT_FALSE(works_for_device());
}

// Threads that outlive the stop may still hold what they looked up: the loader's collector goes on
// returning pages through the memory client while the PD exits. What the stop leaves of an object
// must stay where it is, whatever is made after it.
TEST_F(Storage, AnObjectStaysInPlaceAfterTheStop) {
  for (const auto add : {ZAL_pls_add_lookup, ZAL_pls_add}) {
    int value = 1;
    void* held = nullptr;
    ASSERT_EQ(add(kType, 0, sizeof(int), construct, &value, destroy, &held), OMN_SUCCESS);
    pl_lib_deinit(_pl_gpls);

    ASSERT_EQ(pl_lib_init(_pl_gpls), OMN_SUCCESS);
    EXPECT_EQ(value_from(add, 0, 2), 2);
    EXPECT_EQ(*static_cast<int*>(held), 1);
  }
}

TEST_F(Storage, AFailedCreationLeavesNothing) {
  for (const size_t size : {SIZE_MAX - 8, size_t{UINT32_MAX} - 8}) {
    EXPECT_EQ(value_from(ZAL_pls_add_lookup, 0, 1, size), OMN_ERR_NORPCMEMORY);
    EXPECT_EQ(value_from(ZAL_pls_add, 0, 1, size), OMN_ERR_NOMEMORY);
  }
  EXPECT_EQ(value_from(ZAL_pls_add_lookup, 0, -5), -5);
  EXPECT_EQ(value_from(ZAL_pls_add, 0, -5), -5);

  EXPECT_EQ(value_from(ZAL_pls_add_lookup, 0, 6), 6);
  pl_lib_deinit(_pl_gpls);
  EXPECT_THAT(destroyed, ElementsAre(6));
}

TEST_F(Storage, RacingCreatorsGetOneObject) {
  constexpr int kThreads = 6;
  static std::atomic<int> made, gone;
  // No constructor returns before all have started, so every thread but one loses.
  struct Contested {
    Contested() {
      ++made;
      EXPECT_TRUE(eventually([] { return made == kThreads; }));
    }
    ~Contested() { ++gone; }
  };
  made = gone = 0;

  std::vector<Contested*> found(kThreads);
  race(kThreads, [&](int i) { EXPECT_EQ(process_local(found[i]), OMN_SUCCESS); });

  EXPECT_THAT(found, testing::Each(found[0]));
  EXPECT_EQ(gone, kThreads - 1);
  pl_lib_deinit(_pl_gpls);
  EXPECT_EQ(gone, kThreads);
}

TEST_F(Storage, RacingCreatorsOfDifferentKeysLoseNone) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  race(kThreads, [](int thread) {
    for (int key = thread * kEach; key < (thread + 1) * kEach; ++key) {
      value_from(key % 2 ? ZAL_pls_add : ZAL_pls_add_lookup, key, key);
    }
  });
  pl_lib_deinit(_pl_gpls);
  EXPECT_EQ(destroyed.size(), kThreads * kEach);
}

}  // namespace
}  // namespace ravix::test
