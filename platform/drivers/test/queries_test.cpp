#include <gmock/gmock.h>

#include "ZAL/power.h"
#include "ZAL/timer.h"
#include "base/heap.h"
#include "drivers/loader_services.h"
#include "drivers/mapping.h"
#include "drivers/root_pd.h"
#include "kavo/system.h"
#include "new_root_pd.h"
#include "support/kavo_threads.h"

extern "C" void __wrap_free(void* block);

namespace ravix {
namespace {

using kavo_host::Words;
using test::DriverTap;
using test::NewRootPd;
using testing::ElementsAre;

template <typename T>
using GeneralBlock = std::unique_ptr<T, HeapDeleter<__wrap_free>>;

constexpr char kBoard[] = R"({"properties": {"/board": {
  "number": 4000000000, "text": "hello", "bytes": {"hex": "00ff7A"}, "words": [1, 2, 3],
  "none": {"hex": ""}, "no words": [], "17": 71}}})";

PropertyHandle open_board() {
  PropertyHandle board{};
  EXPECT_EQ(KUBSYS_GetKUBPropertyHandleStr("/board", &board), 0);
  return board;
}

TEST(Properties, EachTypeIsReadBack) {
  NewRootPd root(root::parse_device_config(kBoard));
  DriverTap& tap = DriverTap::insert(kPlatformDriverName);
  const PropertyHandle board = open_board();
  PropertyValue value{};

  // An empty array, too, is read into a block of its own, which the caller frees.
  using namespace std::string_literals;
  const struct {
    const char* name;
    uint32_t type, length;
    std::string bytes;
  } buffers[] = {{"text", 0x10, 5, "hello\0"s},
                 {"bytes", 0x11, 3, "\x00\xff\x7a"s},
                 {"words", 0x12, 3, "\1\0\0\0\2\0\0\0\3\0\0\0"s},
                 {"none", 0x11, 0, ""},
                 {"no words", 0x12, 0, ""}};
  for (const auto& expected : buffers) {
    tap.invocations.clear();
    ASSERT_EQ(KUBSYS_GetPropertyValue(&board, expected.name, 0, &value), 0) << expected.name;
    const GeneralBlock<char> buffer(value.buffer<char>());
    EXPECT_EQ(value.type, PropertyType{expected.type});
    EXPECT_EQ(value.length, expected.length);
    ASSERT_NE(buffer, nullptr) << expected.name;
    EXPECT_EQ(std::string_view(buffer.get(), expected.bytes.size()), expected.bytes);
    ASSERT_EQ(tap.invocations[0x109].size(), 1u) << expected.name;
    EXPECT_EQ(tap.invocations[0x109][0][5], dsp_address(&value)) << expected.name;
  }

  ASSERT_EQ(KUBSYS_GetPropertyValue(&board, "number", 0, &value), 0);
  EXPECT_EQ(value.type, PropertyType{2});
  EXPECT_EQ(value.value, 4000000000u);
  ASSERT_EQ(KUBSYS_GetPropertyValue(&board, nullptr, 17, &value), 0);
  EXPECT_EQ(value.value, 71u);

  PropertyHandle other{};
  // What the device lacks is told from a call that went wrong.
  EXPECT_EQ(KUBSYS_GetPropertyValue(&board, "absent", 0, &value), OMN_ERR_NOTFOUND);
  EXPECT_EQ(KUBSYS_GetPropertyValue(&board, "number", 0, nullptr), -1);
  EXPECT_EQ(KUBSYS_GetKUBPropertyHandleStr("/absent", &other), OMN_ERR_NOTFOUND);
  EXPECT_NE(KUBSYS_GetPropertyValue(&other, "number", 0, &value), 0);
}

TEST(Queries, SizesThatOverflowAreRefusedBeforeTheSecondInvocation) {
  NewRootPd root(root::parse_device_config(kBoard));
  DriverTap& tap = DriverTap::insert(kPlatformDriverName);
  const PropertyHandle board = open_board();
  for (const PropertyValue huge : {PropertyValue{PropertyType::String, 0xffffffff},
                                   PropertyValue{PropertyType::Words, 0x40000001}}) {
    tap.answers[0x108] = [&](Words words) {
      *dsp_pointer<PropertyValue>(words.rest()[5]) = huge;
      return 0;
    };
    PropertyValue value{};
    EXPECT_EQ(KUBSYS_GetPropertyValue(&board, "text", 0, &value), -1);
  }
  EXPECT_TRUE(tap.invocations[0x109].empty());

  const struct {
    int processes, code;
  } counts[] = {{0x38e38e4, OMN_ERR_NOMEMORY}, {-1, OMN_ERR_BADSIZE}, {0, 0}};
  for (const auto [processes, code] : counts) {
    tap.answer(0x10b, processes);
    uint32_t count = 9;
    ZAL_process_entry* list = nullptr;
    EXPECT_EQ(ZAL_get_process_list(&count, &list), code);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
  }
  EXPECT_TRUE(tap.invocations[0x10c].empty());
}

TEST(Queries, WithoutTheDriverEachGivesItsOwnValueAndALaterCallSucceeds) {
  NewRootPd root(root::parse_device_config(R"({"oem_id": 77})"));
  DriverTap& tap = DriverTap::insert(kPlatformDriverName);
  tap.reachable = false;

  PropertyHandle handle{};
  PropertyValue value{};
  uint32_t words[5] = {};
  uint64_t wide = 0;
  ZAL_power_set_req request{};
  EXPECT_EQ(SecHWIO_GetOEMID(), 0xffff);
  EXPECT_EQ(SecHWIO_GetChipID(), 0xffff);
  EXPECT_EQ(wob_query_by_name("x", 0, words), 0xff);
  EXPECT_EQ(get_preload_list_oxi(words, 0), reinterpret_cast<void*>(-1));
  for (const int result :
       {KUBSYS_GetKUBPropertyHandleStr("/security", &handle),
        KUBSYS_GetPropertyValue(&handle, "x", 0, &value), map_and_get_preload_data_oxi(0, words),
        ZAL_diag(3, "f", 1, "t", 1, 1)}) {
    EXPECT_EQ(result, -1);
  }
  EXPECT_EQ(platform_get_mdctx_logical_id(1, words), OMN_ERR_ROOTPD);
  EXPECT_EQ(platform_send_process_state_logbuf(nullptr), OMN_ERR_ROOTPD);
  for (const int result :
       {ZAL_get_dsp_domain(), ZAL_get_thread_priority_ceiling(), ZAL_timer_sleep(1),
        ravix_dsp_get_cpu_capabilities(&wide), ZAL_power_set(words, &request),
        ZAL_power_destroy_client(words), ravix_mmap_validate(-1, 0, 0, 1, 0, 7, 3, &wide),
        ravix_munmap_va(-1, 0, 1), platform_oxi_send_debug_log(7, words, 4)}) {
    EXPECT_EQ(result, OMN_ERR_NODRIVER);
  }

  tap.reachable = true;
  EXPECT_EQ(SecHWIO_GetOEMID(), 77);
}

TEST(Queries, DescribeTheConfiguredDevice) {
  NewRootPd root(root::parse_device_config(R"({
    "chip_family": 1, "chip_id": 65538, "serial_number": 4000000003, "dsp_domain": 4,
    "priority_ceiling": 5, "max_threads": 6, "mcdm_capabilities": 7, "max_core_mhz": 8,
    "max_bus_mhz": 9, "thread_groups": 12, "unsigned_system_ceilings": true, "debug_fuse": true,
    "cpu_capabilities": 4294967297})"));
  // The first calls race to open the driver.
  test::race(4, [](int) { EXPECT_EQ(ZAL_get_chip_family_id(), 1); });
  EXPECT_EQ(SecHWIO_GetChipID(), 2);
  EXPECT_EQ(SecHWIO_GetSerialNumber(), 4000000003u);
  EXPECT_EQ(ZAL_get_dsp_domain(), 4);
  EXPECT_EQ(ZAL_get_thread_priority_ceiling(), 5);
  EXPECT_EQ(ptrace(500, 0, nullptr, nullptr), 0);

  uint32_t words[5] = {};
  uint64_t capabilities = 0;
  EXPECT_EQ(ravix_get_thread_max_num(&words[0]), 0);
  EXPECT_EQ(ravix_get_mcdm_caps(&words[1]), 0);
  EXPECT_EQ(ZAL_power_get_max_speed(&words[2], &words[3]), 0);
  EXPECT_EQ(ravix_get_process_tg_config(&words[4]), 0);
  EXPECT_THAT(words, ElementsAre(6, 7, 8, 9, 0x1000c));
  EXPECT_EQ(ravix_dsp_get_cpu_capabilities(&capabilities), 0);
  EXPECT_EQ(capabilities, 0x100000001u);
  EXPECT_EQ(ravix_dsp_get_cpu_capabilities(nullptr), OMN_ERR_BADPARM);
  EXPECT_EQ(ravix_get_mcdm_caps(nullptr), OMN_ERR_BADPARM);
}

TEST(Queries, DescribeThePdAndItsNeighbours) {
  NewRootPd root(
      {.processes = {{"audio", 2, 0}}},
      {.name = "mine", .application_pid = 99, .mode = 0x28, .attributes = {1, 0, 0, 0, 7}});
  uint32_t mode = 0, address = 0, length = 0, timeline_size = 1;
  EXPECT_EQ(ravix_get_process_attrs(&mode), 0);
  EXPECT_EQ(mode, 0x28u);
  ASSERT_EQ(ravix_get_process_config(&address, &length), 0);
  EXPECT_THAT(std::vector(dsp_pointer<uint32_t>(address), dsp_pointer<uint32_t>(address) + length),
              ElementsAre(1, 7));
  EXPECT_EQ(ravix_get_timeline_config(&address, &timeline_size), 0);
  EXPECT_EQ(timeline_size, 0u);

  char name[64];
  ASSERT_EQ(ravix_get_process_name(kavo_process_get_id(), name, &length), 0);
  EXPECT_STREQ(name, "mine");
  EXPECT_GT(length, 0u);

  uint32_t count = 0;
  ZAL_process_entry* list = nullptr;
  ASSERT_EQ(ZAL_get_process_list(&count, &list), 0);
  const GeneralBlock<ZAL_process_entry> owner(list);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(list[0].name, "audio");
  EXPECT_EQ(list[0].asid, 2);
  EXPECT_STREQ(list[1].name, "mine");
  EXPECT_EQ(list[1].hlos_pid, 99);
}

}  // namespace
}  // namespace ravix
