#include "base/principal.h"

#include <gmock/gmock.h>

#include <optional>

#include "base/thread.h"

namespace ravix::test {
namespace {

// Whether a thread started with `start` from a thread that works for `creator` works for the
// device.
template <typename Start>
bool started_for_device(Principal creator, Start start) {
  const WorkingFor principal(creator);
  EXPECT_TRUE(principal.engaged());
  bool device = false;
  const auto body = [](void* seen) { *static_cast<bool*>(seen) = works_for_device(); };
  kavo_thread_t id = 0;
  EXPECT_EQ(start(id, body, &device), KAVO_EOK);
  kavo_thread_join(id, nullptr);
  return device;
}

TEST(Principal, OnlyAThreadThatRunsItsCreatorsWorkTakesItsPrincipal) {
  const ThreadOptions options{"t", nullptr, 4096, kDefaultPriority};
  const auto for_creator = [&](kavo_thread_t& id, void (*entry)(void*), void* arg) {
    return start_inheriting_thread(id, options, entry, arg);
  };
  const auto shells_own = [&](kavo_thread_t& id, void (*entry)(void*), void* arg) {
    return start_thread_for_callers(id, options, entry, arg);
  };
  EXPECT_TRUE(started_for_device(Principal::kDevice, for_creator));
  EXPECT_FALSE(started_for_device(Principal::kCallers, for_creator));
  EXPECT_FALSE(started_for_device(Principal::kDevice, shells_own));
}

// Also the destructors of its thread-local values, which run after its entry has returned.
TEST(Principal, AThreadOfTheDevicesWorksForItUntilItsEnd) {
  const WorkingFor device(Principal::kDevice);
  ASSERT_TRUE(device.engaged());
  static bool at_end = false;
  int key = -1;
  ASSERT_EQ(kavo_tls_create_key(&key, [](void*) { at_end = works_for_device(); }), KAVO_EOK);
  const auto leave_a_value = [](void* own) { kavo_tls_set_specific(*static_cast<int*>(own), own); };
  kavo_thread_t id = 0;
  const ThreadOptions options{"t", nullptr, 4096, kDefaultPriority};
  ASSERT_EQ(start_inheriting_thread(id, options, leave_a_value, &key), KAVO_EOK);
  kavo_thread_join(id, nullptr);
  kavo_tls_delete_key(key);
  EXPECT_TRUE(at_end);
}

TEST(Principal, EachScopeGivesTheThreadItsOwnBack) {
  EXPECT_FALSE(works_for_device());
  {
    const WorkingFor device(Principal::kDevice);
    EXPECT_TRUE(works_for_device());
    {
      const WorkingFor callers(Principal::kCallers);
      EXPECT_FALSE(works_for_device());
    }
    EXPECT_TRUE(works_for_device());
  }
  EXPECT_FALSE(works_for_device());
}

// A key's destructor works for whom the key's creator worked, whichever thread left the value, and
// a key made after another was deleted gets nothing of the other's.
TEST(Principal, AKeysDestructorWorksForItsCreator) {
  static std::optional<bool> for_device;
  const auto note = [](void*) { for_device = works_for_device(); };
  const auto leave_a_value = [](void* key) { kavo_tls_set_specific(*static_cast<int*>(key), key); };
  const ThreadOptions options{"t", nullptr, 4096, kDefaultPriority};
  for (const Principal creator : {Principal::kDevice, Principal::kCallers, Principal::kDevice}) {
    for (const Principal setter : {Principal::kDevice, Principal::kCallers}) {
      int key = -1;
      {
        const WorkingFor principal(creator);
        ASSERT_EQ(create_inheriting_key(&key, note), KAVO_EOK);
      }
      for_device.reset();
      {
        const WorkingFor principal(setter);
        kavo_thread_t id = 0;
        ASSERT_EQ(start_inheriting_thread(id, options, leave_a_value, &key), KAVO_EOK);
        kavo_thread_join(id, nullptr);
      }
      EXPECT_EQ(for_device, creator == Principal::kDevice);
      const WorkingFor principal(creator);
      EXPECT_EQ(delete_inheriting_key(key), KAVO_EOK);
    }
  }
}

// Modules delete keys through delete_inheriting_key: whatever number they name, the shell's own
// keys stay, and with them the principal of every thread; and a key that one principal's work made
// is no other's to delete.
TEST(Principal, ModulesDeleteOnlyTheKeysThatTheirPrincipalMade) {
  int shells = -1;
  ASSERT_EQ(kavo_tls_create_key(&shells, nullptr), KAVO_EOK);
  int callers = -1;
  ASSERT_EQ(create_inheriting_key(&callers, nullptr), KAVO_EOK);
  int devices = -1;
  {
    const WorkingFor device(Principal::kDevice);
    ASSERT_EQ(create_inheriting_key(&devices, nullptr), KAVO_EOK);
    ASSERT_EQ(kavo_tls_set_specific(shells, &shells), KAVO_EOK);
    EXPECT_EQ(set_inheriting_value(devices, &devices), KAVO_EOK);
    EXPECT_EQ(set_inheriting_value(callers, &callers), KAVO_EINVALID);
    EXPECT_EQ(set_inheriting_value(shells, nullptr), KAVO_EINVALID);
    EXPECT_EQ(kavo_tls_get_specific(callers), nullptr);
    for (int key = 0; key < 64; ++key) {
      EXPECT_EQ(delete_inheriting_key(key), key == devices ? KAVO_EOK : KAVO_EINVALID) << key;
    }
    EXPECT_TRUE(works_for_device());
    EXPECT_EQ(kavo_tls_get_specific(shells), &shells);
    ASSERT_EQ(create_inheriting_key(&devices, nullptr), KAVO_EOK);
  }
  for (int key = 0; key < 64; ++key) {
    EXPECT_EQ(delete_inheriting_key(key), key == callers ? KAVO_EOK : KAVO_EINVALID) << key;
  }
  const WorkingFor device(Principal::kDevice);
  EXPECT_EQ(delete_inheriting_key(devices), KAVO_EOK);
  EXPECT_EQ(kavo_tls_delete_key(shells), KAVO_EOK);
}

}  // namespace
}  // namespace ravix::test
