/*
 * Calls the services through which a PD reaches its root, and checks what arrives at a test root
 * PD. The fixture is built anew for each test: its root PD writes what it receives into a journal,
 * a tap on the platform driver can make that driver unreachable, fix the answer to one call or
 * keep the words sent with it, and a log capture holds the local lines. A test can so compare the
 * code given to the caller, the record at the root and the line in the log.
 */
#include <gmock/gmock.h>
#include <sys/mman.h>

#include "ZAL/timer.h"
#include "drivers/loader_services.h"
#include "drivers/mapping.h"
#include "drivers/root_pd.h"
#include "drivers/trace.h"
#include "kavo/kavo.h"
#include "kavo_host/address_space.h"
#include "kavo_host/boot.h"
#include "new_root_pd.h"
#include "platform_libs/libraries.h"
#include "rtld/dl.h"
#include "support/log_capture.h"
#include "wire/iova.h"
#include "wire/mapping.h"

namespace ravix {
namespace {

using testing::ElementsAre;
using testing::EndsWith;

class RootServices : public testing::Test {
 protected:
  static constexpr uint64_t kPhysical = chip::kAppsMemory.address + 0x5000;
  static constexpr uint64_t kIova = make_iova(kPhysical, 3);

  // Fixes what the tests here seldom vary: no descriptor (-1), the static flag and mode 7. Only
  // the address comes back through `address`; the code is the return value.
  static int map(uint64_t iova, uint64_t size, uint64_t& address, uint64_t requested = 0,
                 uint32_t perm = 3) {
    return ravix_mmap_validate(-1, iova, requested, size, RAVIX_MAP_STATIC, 7, perm, &address);
  }

  // Members are initialised in the order of declaration, and `journal_` refers into `root_`, so
  // `root_` has to stay first. Cache calls are recorded because ReportsReachTheJournal looks for
  // one.
  test::NewRootPd root_{{}, {.record_cache_calls = true}};
  root::Journal& journal_ = root_.journal;
  test::DriverTap& tap_ = test::DriverTap::insert(kPlatformDriverName);
  test::LogCapture log_;
};

TEST_F(RootServices, AnErrorLineReachesTheDiagnosticLogAndAForwardOnlyLineDoesNot) {
  ASSERT_EQ(pl_lib_init(_pl_ZAL_diag), 0);
  // This line is logged while the driver cannot be reached. It still gets to the local log, but it
  // is not kept for later: the journal holds a single line at the end.
  tap_.reachable = false;
  ZAL_debug_v2(3, "a.c", 1, "unreachable");
  tap_.reachable = true;
  ZAL_debug_runtime(0x10000012, "a.c", 2, "forward only");
  ZAL_debug_v2(3, "dir/a.c", 3, "error %d", 42);
  pl_lib_deinit(_pl_ZAL_diag);
  // After the deinit the same kind of line no longer reaches the root, so the count of one below
  // covers this case too.
  ZAL_debug_v2(3, "a.c", 4, "too late");

  EXPECT_TRUE(log_.contains("unreachable") && log_.contains("forward only"));
  const auto lines = journal_.all<root::LogLine>();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text, EndsWith("ZINT: error 42"));
  EXPECT_EQ(std::tie(lines[0].level, lines[0].file, lines[0].line, lines[0].process_id,
                     lines[0].thread_id, lines[0].pd_type),
            std::tuple(3u, "dir/a.c", 3, 5u, kavo_thread_get_id(), 10u));
}

TEST_F(RootServices, TheProcessNameIsCutStoredAndItsRefusalReported) {
  test::DriverTap& procinfo = test::DriverTap::insert(kProcessInfoDriverName);
  ASSERT_EQ(pl_lib_init(_pl_zal_uproc), 0);
  EXPECT_EQ(ZAL_set_process_name(nullptr), OMN_ERR_BADPTR);
  procinfo.reachable = false;
  EXPECT_EQ(ZAL_set_process_name("early"), OMN_ERR_NODEVICE);
  procinfo.reachable = true;

  // 100 characters go in and 79 arrive.
  EXPECT_EQ(ZAL_set_process_name(std::string(100, 'n').c_str()), 0);
  zal_uproc_close();
  EXPECT_EQ(zal_uproc_reset_procinfo(), 0);
  EXPECT_EQ(journal_.process_name(), std::string(79, 'n'));
  EXPECT_EQ(ZAL_set_process_name(""), OMN_ERR_FAILED);
  EXPECT_EQ(zal_uproc_reset_procinfo(), 0);
  // Four calls that could send a name were made since the driver became reachable, two sets and
  // two resets, yet just two records arrived.
  EXPECT_EQ(journal_.all<root::ProcessName>().size(), 2u);

  // The driver's own code, here 17, comes back to the caller unchanged and is also named in the
  // log line.
  procinfo.answer(0x100, 17);
  EXPECT_EQ(ZAL_set_process_name("refused"), 17);
  EXPECT_TRUE(log_.contains("ZAL process name set to: refused nErr 17"));
  pl_lib_deinit(_pl_zal_uproc);
}

TEST_F(RootServices, AMappingSharesTheApplicationsMemoryUntilItsRecordIsReleased) {
  auto* theirs = static_cast<char*>(kavo_host::ram().map({kPhysical, 0x2000}, PROT_READ));
  uint64_t address = 0;
  // The 0x20 bytes start at offset 0xff0 of a page and end at 0x1010, so they touch two pages. The
  // address given back is that of the first page, without the offset, and the write at 0x1008
  // shows that the second page is mapped as well.
  ASSERT_EQ(map(kIova + 0xff0, 0x20, address), 0);
  EXPECT_EQ(address % 0x1000, 0u);
  dsp_pointer<char>(address)[0x1008] = 'x';
  EXPECT_EQ(theirs[0x1008], 'x');
  EXPECT_EQ(kavo_host::find_mapping(address)->iova, kIova);

  // Only the record that it was made for releases it: the same descriptor, its first page, and a
  // size that fits.
  const struct {
    // Each entry breaks one condition. 0x1004 lies in the second page, 5 is another descriptor,
    // and 0xff0 + 0x1011 = 0x2001 is one byte more than the two mapped pages.
    int fd;
    uint64_t va, size;
  } kOtherRecords[] = {
      {-1, address + 0x1004, 1}, {5, address + 0xff0, 0x20}, {-1, address + 0xff0, 0x1011}};
  for (const auto& other : kOtherRecords) {
    EXPECT_EQ(ravix_munmap_va(other.fd, other.va, other.size), OMN_ERR_NOMAPPING);
  }
  EXPECT_TRUE(kavo_host::find_mapping(address));
  // The address may carry an offset within the first page, as the offset 0xff0 does here. The
  // record goes with the mapping, so a second release finds nothing.
  EXPECT_EQ(ravix_munmap_va(-1, address + 0xff0, 0x20), 0);
  EXPECT_FALSE(kavo_host::find_mapping(address));
  EXPECT_EQ(ravix_munmap_va(-1, address, 1), OMN_ERR_NOMAPPING);
  EXPECT_EQ(ravix_munmap_va(-1, dsp_address(&address), 1), OMN_ERR_NOMAPPING) << "our own stack";

  // An address inside a reserved range can be requested, and the mapping lands exactly there: one
  // page into the four that are reserved.
  const uint64_t reserved =
      kavo_mem_mmap4(0, KAVO_POOL_DEFAULT, nullptr, 0, 0x4000, 0, 0, -1, 0, 0);
  EXPECT_EQ(map(kIova, 0x1000, address, reserved + 0x1000), 0);
  EXPECT_EQ(address, reserved + 0x1000);
  munmap(theirs, 0x2000);
}

TEST_F(RootServices, BadMappingsAreRefusedAndLeaveNothingBehind) {
  // One good mapping is made first, to give the table below an address that is already in use. The
  // count is taken after it, so any mapping that a refused call left behind would show at the end.
  uint64_t taken = 0;
  ASSERT_EQ(map(kIova, 1, taken), 0);
  const size_t mappings = kavo_host::mapping_count();
  const struct {
    // The address cases probe the limits of the sums. 0xfffff000 + 0x1001 ends one byte past 4
    // GiB, a size of all ones makes the end wrap to below the start, and the requested address of
    // 4 GiB + 0x70000000 would look usable if it were cut to 32 bits.
    uint64_t iova, size, requested;
    uint32_t perm;
    int code;
  } cases[] = {
      {kIova, 0, 0, 3, OMN_ERR_BADSIZE},
      {chip::kDspMemory.address, 1, 0, 3, OMN_ERR_BADADDRESS},
      {0xffff'f000, 0x1001, 0, 3, OMN_ERR_BADADDRESS},
      {kIova, ~uint64_t{0}, 0, 3, OMN_ERR_BADADDRESS},
      {kIova, 1, (uint64_t{1} << 32) + 0x7000'0000, 3, OMN_ERR_BADADDRESS},
      {kIova, 1, 0, 0x10, OMN_ERR_BADPERMISSION},
      {kIova, 1, taken, 3, OMN_ERR_MAPFAILED},
      {kIova, 1 << 30, 0, 3, OMN_ERR_MAPFAILED},  // more than the PD has addresses for
  };
  uint64_t address = 0;
  for (const auto& c : cases) EXPECT_EQ(map(c.iova, c.size, address, c.requested, c.perm), c.code);
  // A missing place for the result is refused. The two calls after it are refused as a whole,
  // although the second names a mapping that exists.
  EXPECT_EQ(ravix_mmap_validate(-1, kIova, 0, 1, 0, 7, 3, nullptr), OMN_ERR_BADPARM);
  EXPECT_EQ(ravix_mmap(-1, kIova, 0, 1, 7, 3, 0, &address), OMN_ERR_UNSUPPORTED);
  EXPECT_EQ(ravix_munmap(taken, 1, 0), OMN_ERR_UNSUPPORTED);
  EXPECT_EQ(kavo_host::mapping_count(), mappings);
}

TEST_F(RootServices, AMappingElsewhereThanRequestedFailsAndSaysWhere) {
  std::vector<uint32_t> record;
  // Takes the place of the driver's answer to call 0x120. The words are copied before word 10 is
  // overwritten, so `record` shows what was sent, and the caller sees 0x7000 as the address it was
  // given.
  tap_.answers[0x120] = [&](kavo_host::Words words) {
    auto* sent = words.pointer<uint32_t>();
    record.assign(sent, sent + 12);
    sent[10] = 0x7000;
    return 0;
  };
  uint64_t address = 0;
  EXPECT_EQ(ravix_mmap_validate(9, 0x0300000020000000, 0x6000, 0x10, 0x11, 7, 3, &address),
            OMN_ERR_MAPFAILED);
  EXPECT_EQ(address, 0x7000u);
  // 64-bit values travel as two words, low word first: the IOVA 0x0300000020000000 becomes
  // 0x20000000, 0x03000000. Mode and permission share one word, (7 << 16) | 3 = 0x70003. The last
  // two words are still 0, since the answer goes there.
  EXPECT_THAT(record,
              ElementsAre(9, 0, 0x20000000, 0x03000000, 0x6000, 0, 0x10, 0, 0x70003, 0x11, 0, 0));
  EXPECT_TRUE(log_.contains("dsp_va 0x6000 size 16, flags 0x11, mode 0x7, perm 0x3"));
}

TEST_F(RootServices, OnlyAnObjectThatIsNotSharedIsUnmappedForTheLinker) {
  uint64_t address = 0;
  ASSERT_EQ(map(kIova, 0x1000, address), 0);
  rtld_shared_ctx context{};
  context.mode = RTLD_SHARED;
  // The refusal leaves the mapping in place, or the next call, with the mode cleared, could not
  // succeed.
  EXPECT_EQ(rtld_munmap_shared_oxi(address, 0x1000, &context, nullptr), OMN_ERR_BADREQUEST);
  context.mode = 0;
  EXPECT_EQ(rtld_munmap_shared_oxi(address, 0x1000, &context, nullptr), 0);
  EXPECT_EQ(rtld_munmap_shared_oxi(address, 0x1000, &context, nullptr), OMN_ERR_NOMAPPING);
  // Two of the three calls fail, but this line is logged for only one of them.
  EXPECT_EQ(log_.count("rtld_munmap_shared_oxi failed"), 1u);
}

TEST_F(RootServices, TracesCarryTheirWordsInPlace) {
  void* const handle = dsp_pointer(0x11);
  EXPECT_EQ(is_adaptive_qos_supported(), 0);
  rpctrace_notify_mod_open("m.so", 64, handle, 0x22, 0x33);
  rpctrace_notify_mod_close(handle);
  rpctrace_notify_method_start(0x44, 6);
  rpctrace_notify_method_end(0x44, 6);
  rpctrace_notify_rtld_open("./m.so", 6, handle, 0x22, 0x33);
  rpctrace_notify_rtld_close(handle);
  // From here the driver answers 9. The caller gets that code, and the trace is missing from the
  // journal, so `seen` below has six entries for seven notifications.
  tap_.answer(0x110, 9);
  EXPECT_EQ(rpctrace_notify_mod_open("m.so", 64, handle, 0, 0), 9);

  using Record = std::array<uint32_t, 7>;
  using Seen = std::tuple<uint32_t, std::string, uint32_t, Record>;
  std::vector<Seen> seen;
  for (const root::Trace& trace : journal_.all<root::Trace>()) {
    // The record is viewed as seven plain words to pin down the position of each. The shorter
    // lists below fill up with zeros, so the words that a trace leaves unused are checked to be 0.
    seen.emplace_back(static_cast<uint32_t>(trace.operation), trace.name, trace.word,
                      std::bit_cast<Record>(trace.record));
  }
  EXPECT_THAT(seen, ElementsAre(Seen{2, "m.so", 64, {0, 0x11, 5, 0, 0x22, 0x33}},
                                Seen{3, "", 0, {0, 0x11, 5}}, Seen{4, "", 0, {0, 0x44, 5, 6}},
                                Seen{5, "", 0, {0, 0x44, 5, 6}},
                                Seen{7, "./m.so", 6, {0, 0x11, 5, 0, 0x22, 0x33}},
                                Seen{8, " ", 0, {0, 0x11, 5}}));
}

TEST_F(RootServices, ReportsReachTheJournal) {
  const pd_crash_record record{.pc = 0x1234, .extra = 9};
  char objects[] = "a.so*unused";
  // Only the first 5 bytes are in use, so "a.so*" is sent and the rest of the buffer is not.
  const ProcessStateLog state{.buffer = objects, .capacity = sizeof objects, .used = 5};
  EXPECT_EQ(ravix_post_crash_signature("long*report*"), 0);
  EXPECT_EQ(ravix_send_crash_info(5, "summary", &record), 0);
  EXPECT_EQ(platform_send_process_state_logbuf(&state), 0);
  // The length of 3 decides what is sent, not the zero byte in the middle. The comparison below
  // needs a string with an explicit length for the same reason.
  EXPECT_EQ(platform_oxi_send_debug_log(7, "a\0b", 3), 0);
  EXPECT_EQ(ravix_set_rtld_debug_addr(objects), 0);
  kavo_printf("on the %s\n", "console");
  kavo_mem_cache_clean(dsp_address(objects), 4, KAVO_CACHE_FLUSH, KAVO_DCACHE);

  EXPECT_EQ(journal_.all<root::CrashReport>().at(0).text, "long*report*");
  const root::CrashSummary summary = journal_.all<root::CrashSummary>().at(0);
  EXPECT_EQ(std::tie(summary.text, summary.record.pc, summary.record.extra),
            std::tuple("summary", 0x1234u, 9u));
  EXPECT_EQ(journal_.all<root::StateLog>().at(0).text, "a.so*");
  EXPECT_EQ(journal_.all<root::DebugPacket>().at(0).bytes, std::string("a\0b", 3));
  EXPECT_EQ(journal_.all<root::LinkerDebugRecord>().at(0).address, dsp_address(objects));
  EXPECT_EQ(journal_.console(), "on the console\n");
  // The last cache call is the one to look at, since other services may have made some before it.
  EXPECT_EQ(journal_.all<root::CacheCall>().back().address, dsp_address(objects));
}

TEST_F(RootServices, SleepAndPreloadCallsPassTheirWords) {
  // The low 32 bits of the time are what the driver gets: 2^32 + 5 arrives as 5.
  EXPECT_EQ(ZAL_timer_sleep((uint64_t{1} << 32) + 5), 0);
  EXPECT_THAT(tap_.invocations[0x112], ElementsAre(ElementsAre(5)));

  uint32_t record[5] = {10, 11, 12, 13, 14};
  EXPECT_NE(map_and_get_preload_data_oxi(7, record), 0);
  // After the 7 come the address of the record, its last word (14) and its first word (10).
  EXPECT_THAT(tap_.invocations[0x123], ElementsAre(ElementsAre(7, dsp_address(record), 14, 10)));

  uint32_t count = 2;
  tap_.answer(0x121, 0);
  // The list takes both call 0x121 and call 0x122. When the second one fails, as it does below,
  // the caller gets nullptr and no partial list.
  EXPECT_NE(get_preload_list_oxi(&count, 7), nullptr);
  EXPECT_EQ(tap_.invocations[0x122].at(0).at(1), 136u);
  tap_.answer(0x122, 1);
  EXPECT_EQ(get_preload_list_oxi(&count, 7), nullptr);
}

}  // namespace
}  // namespace ravix
