/*
 * Runs the counter, trace and DCVS calls against a root PD on the host, and checks their results,
 * what reached the driver, and which bytes of a request changed. One root PD and one driver tap
 * serve the whole process, so journal entries and counter values pile up from test to test. Tests
 * that look at the journal therefore note its size first and compare against that. A test that
 * leaves a group or an event registered takes counters away from those that run after it.
 */
#include "sysmon/sysmon.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "kavo/system.h"
#include "kavo_host/boot.h"
#include "platform_libs/libraries.h"
#include "support/log_capture.h"
#include "support/root_pd.h"

namespace ravix {
namespace {

using testing::ElementsAre;

// The shell opens the system monitor's drivers once and keeps them, so all tests share one root PD,
// which hears of every test's groups. Each test gives back the groups and events it registered.
struct SharedRootPd {
  // Members are built in the order of declaration, so the root PD is up before the tap is
  // inserted.
  test::RootPd root;
  test::DriverTap& pmu = test::DriverTap::insert(kPmuDriverName);
};

// Built by the first test that asks for it, and kept until the process ends.
SharedRootPd& shared_root_pd() {
  static SharedRootPd shared;
  return shared;
}

// The counters only count up, and earlier tests have counted too.
void set_pmu(int reg, uint32_t value) { kavo_host::advance_pmu(reg, value - kavo_pmu_get(reg)); }

class Sysmon : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pl_lib_init(_pl_u2g_client), 0);
    // The tap outlives each test, so canned answers and recorded calls from the one before have to
    // go.
    tap_.answers.clear();
    tap_.invocations.clear();
    tap_.reachable = true;
  }

  // Makes the driver hand out this context id and this counter.
  void grant(int32_t id, uint8_t counter) {
    // The lambda copies the id and the counter because it runs after grant() has returned.
    tap_.answers[0x101] = [=](kavo_host::Words words) {
      // The pointers are taken in the order in which the client passes them: the record, then the
      // id. Byte 8 of the record is its first counter, just after the four 16-bit events.
      words.pointer<uint8_t>()[8] = counter;
      *words.pointer<int32_t>() = id;
      return 0;
    };
  }

  test::RootPd& root_ = shared_root_pd().root;
  test::DriverTap& tap_ = shared_root_pd().pmu;
  test::LogCapture log_;
};

TEST_F(Sysmon, GroupsShareOutTheEightCounters) {
  // Each register holds 100 plus its own number, so a value tells which register it was read from.
  for (int reg = 0; reg < 10; ++reg) set_pmu(reg, 100 + reg);
  ZAL_pmu_group first{.count = 4, .events = {1, 2, 3, 4}}, second = first, third{.count = 1};
  ASSERT_EQ(__ZAL_register_pmu_group(&first), 0);
  ASSERT_EQ(__ZAL_register_pmu_group(&second), 0);
  // The two groups of four hold all eight counters, so even a group of one is refused.
  EXPECT_EQ(__ZAL_register_pmu_group(&third), -4);
  EXPECT_EQ(__ZAL_read_pmu_group(&second), 0);
  // The second group has counters 4 to 7, which are registers 6 to 9.
  EXPECT_THAT(second.values, ElementsAre(106, 107, 108, 109));

  EXPECT_EQ(__ZAL_deregister_pmu_group(first.context_id), 0);
  // The id is still in range, so the call reaches the driver, and its error is what comes back.
  EXPECT_NE(__ZAL_deregister_pmu_group(first.context_id), 0);
  ASSERT_EQ(__ZAL_register_pmu_group(&third), 0);
  EXPECT_EQ(__ZAL_read_pmu_group(&third), 0);
  // The third group gets counter 0, which the first gave back. It has one event, so the other
  // three values stay 0.
  EXPECT_THAT(third.values, ElementsAre(100, 0, 0, 0));
  EXPECT_EQ(__ZAL_deregister_pmu_group(second.context_id), 0);
  EXPECT_EQ(__ZAL_deregister_pmu_group(third.context_id), 0);
}

TEST_F(Sysmon, AnEventRegisteredTwiceTakesOneCounter) {
  const size_t groups = root_.journal.all<root::CounterGroup>().size();
  // Event 7 takes counter 0 and its second registration takes none, so event 8 is on counter 1,
  // which is register 1.
  set_pmu(1, 42);
  for (const uint16_t event : {7, 7, 8}) ASSERT_EQ(__ZAL_register_pmu_event(event), 0);
  EXPECT_EQ(__ZAL_read_pmu_event(8), 42u);
  EXPECT_EQ(__ZAL_deregister_pmu_event(7), 0);
  // Two groups for three registrations. The first deregistration of event 7 only lowered its count
  // from 2 to 1, so the journal did not grow.
  EXPECT_EQ(root_.journal.all<root::CounterGroup>().size(), groups + 2);
  EXPECT_EQ(__ZAL_deregister_pmu_event(7), 0);
  // The second deregistration does reach the driver, and is journalled as a group with no events.
  EXPECT_EQ(root_.journal.all<root::CounterGroup>().at(groups + 2).group.count, 0u);
  EXPECT_EQ(__ZAL_deregister_pmu_event(7), -1);
  EXPECT_EQ(__ZAL_read_pmu_event(7), 0xdeaddeadu);
  EXPECT_EQ(__ZAL_deregister_pmu_event(8), 0);
}

TEST_F(Sysmon, AModulesBadNumbersReachNeitherTheTablesNorTheDriver) {
  for (const uint32_t count : {0u, 5u, ~0u}) {
    ZAL_pmu_group group{.count = count};
    EXPECT_EQ(__ZAL_register_pmu_group(&group), -1);
  }
  // One id below the range, the first one past its end, and the largest.
  for (const int id : {-1, 16, INT32_MAX}) {
    ZAL_pmu_group group{.context_id = id};
    EXPECT_EQ(__ZAL_read_pmu_group(&group), -1);
    EXPECT_EQ(__ZAL_deregister_pmu_group(id), -1);
  }
  EXPECT_EQ(__ZAL_register_pmu_group(nullptr), -1);
  EXPECT_EQ(__ZAL_read_pmu_group(nullptr), -1);
  EXPECT_TRUE(tap_.invocations.empty());
}

TEST_F(Sysmon, TheDriversBadNumbersAreGivenBack) {
  ZAL_pmu_group group{.count = 1};
  // The driver is opened once for the process, so only a process of its own sees the open fail.
  const auto open_fails_and_is_tried_again = [&] {
    tap_.reachable = false;
    EXPECT_EQ(__ZAL_register_pmu_group(&group), -1);
    EXPECT_TRUE(log_.contains("ZAL_register_pmu: driver open failed"));
    tap_.reachable = true;
    // The failed open was not remembered: the same call now opens the driver and succeeds.
    EXPECT_EQ(__ZAL_register_pmu_group(&group), 0);
    EXPECT_EQ(__ZAL_deregister_pmu_group(group.context_id), 0);
    // Failures in the child process are not seen by the parent, so the exit status carries them: 0
    // when every check passed.
    _exit(testing::Test::HasFailure());
  };
  EXPECT_EXIT(open_fails_and_is_tried_again(), testing::ExitedWithCode(0), "");

  // Context id 16 is one past the client's table.
  grant(16, 0);
  EXPECT_EQ(__ZAL_register_pmu_group(&group), -4);
  // Here the id fits, but counter 8 is one past the last, which an event registration refuses.
  grant(3, 8);
  EXPECT_EQ(__ZAL_register_pmu_event(7), -1);
  // Both refused groups were given back, each once.
  EXPECT_THAT(tap_.invocations[0x102], ElementsAre(ElementsAre(16), ElementsAre(3)));
  // A group is accepted with the same counter 8. The number matters only when it is read, and then
  // gives the no-value mark.
  ASSERT_EQ(__ZAL_register_pmu_group(&group), 0);
  EXPECT_EQ(__ZAL_read_pmu_group(&group), 0);
  EXPECT_EQ(group.values[0], 0xdeaddeadu);
  // Empties the entry. The driver never granted it, and says so.
  EXPECT_EQ(__ZAL_deregister_pmu_group(group.context_id), OMN_ERR_NOTFOUND);
}

TEST_F(Sysmon, TheTraceIsSwitched) {
  // The journal is shared, so only the entries after this point belong to this test.
  const size_t before = root_.journal.all<root::EtmSwitch>().size();
  EXPECT_EQ(__ZAL_user_etm_enable(), 0);
  EXPECT_EQ(__ZAL_user_etm_disable(), 0);
  const auto switches = root_.journal.all<root::EtmSwitch>();
  ASSERT_EQ(switches.size(), before + 2);
  EXPECT_TRUE(switches[before].enabled && !switches[before + 1].enabled);
}

// The request's non-zero bytes, by offset.
using Bytes = std::map<size_t, int>;

// Comparing the whole request, and not just the expected fields, also shows a write to a wrong
// place.
Bytes bytes_of(const ZAL_power_set_req& request) {
  Bytes result;
  const auto bytes = std::bit_cast<std::array<uint8_t, sizeof request>>(request);
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] != 0) result[at] = bytes[at];
  }
  return result;
}

TEST_F(Sysmon, DcvsSettersWriteTheirOwnBytes) {
  // 0x100 and 0x302 differ in both bytes, which shows that each corner is stored in 16 bits, low
  // byte first: 0x302 appears as 2 at byte 34 and 3 at byte 35. The 0x80 in `low` is below the
  // expanded range.
  const ZAL_dcvs_corners good{1, 0x100, 0, 0x302}, low{1, 0x100, 0x80, 0};
  const Bytes core{{16, 1}, {25, 1}, {34, 2}, {35, 3}};
  const struct {
    ZAL_dcvs_config config;
    int code;
    Bytes bytes;
  } cases[] = {
      {{2, {}, {.valid = 1, .corners = {.core = good}}}, 0, core},
      {{2, {}, {.valid = 1, .corners = {.bus = good}}}, 0, {{36, 1}, {45, 1}, {54, 2}, {55, 3}}},
      {{2, {}, {.valid = 1, .corners = {.engine = good}}}, 0, {{56, 1}, {65, 1}, {74, 2}, {75, 3}}},
      {{2, {}, {.valid = 1, .corners = {good, low, good}}}, OMN_ERR_BADPARM, core},
      {{2, {}, {.valid = 1, .corners = {}}}, OMN_ERR_BADPARM},
      {{2, {}, {.valid = 0, .corners = {.core = good}}}, OMN_ERR_BADPARM},
      {{6, {}, {.valid = 1, .perf_mode = 255}}, 0, {{76, 255}}},
      {{7, {}, {.valid = 1, .perf_mode = 2}}, 0, {{77, 2}}},
      {{7, {}, {.valid = 1, .perf_mode = 256}}, OMN_ERR_BADPARM},
      {{3, {}, {.valid = 1}}, OMN_ERR_BADTYPE},
  };
  // Each case is copied because the call takes a config that it may write to.
  for (auto c : cases) {
    ZAL_power_set_req request{};
    EXPECT_EQ(sysmon_dcvs_config(&request, &c.config), c.code);
    EXPECT_EQ(bytes_of(request), c.bytes);
  }
  EXPECT_TRUE(log_.contains("Bus params validation is failed"));

  // Both setters work on one request, to show that the second keeps what the first wrote. Clocks
  // are 20 bytes apart, so the modes are at 28 and 48.
  ZAL_power_set_req request{};
  EXPECT_EQ(sysmon_set_dcvs_v3_core_perf_mode(&request, 5), 0);
  EXPECT_EQ(sysmon_set_dcvs_v3_bus_perf_mode(&request, 6), 0);
  EXPECT_EQ(bytes_of(request), (Bytes{{16, 1}, {28, 5}, {36, 1}, {48, 6}}));

  ZAL_dcvs_config config{1, {}, {.valid = 1}};
  EXPECT_EQ(sysmon_dcvs_config(nullptr, &config), 0);
  EXPECT_EQ(config.params.version, 9u);
  // The null request that was fine for the version query is refused once the type is corners.
  config.type = 2;
  EXPECT_EQ(sysmon_dcvs_config(nullptr, &config), OMN_ERR_BADCONTEXT);
  EXPECT_EQ(sysmon_dcvs_config(&request, nullptr), OMN_ERR_BADCONTEXT);
  EXPECT_EQ(sysmon_set_dcvs_v3_core_perf_mode(nullptr, 5), OMN_ERR_BADPARM);
}

}  // namespace
}  // namespace ravix
