// What no real fault reaches: odd causes, broken frame chains, and a PD without its handler.
#include "ravix_debug/exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>

#include "base/frames.h"
#include "base/lock.h"
#include "call_trace.h"
#include "crash_reason.h"
#include "crash_report.h"
#include "dsp_ptr.h"
#include "platform_libs/libraries.h"
#include "rtld/dl.h"
#include "rtld/link_map.h"
#include "support/kavo_threads.h"
#include "support/root_pd.h"
#include "wire/process_state_log.h"

namespace ravix::zintmsgd {
bool has_crashed();
}  // namespace ravix::zintmsgd

namespace ravix::crash {
namespace {

constexpr uint32_t kModuleStart = 0x1000, kModuleEnd = 0x2000;

// In place of ravix_dladdr: one module, "m", with one symbol, "f".
extern "C" int __wrap__ZN5ravix12ravix_dladdrEPKvPNS_7Dl_infoE(const void* address, Dl_info* info) {
  *info = {"m", dsp_pointer(kModuleStart), "f", dsp_pointer(kModuleStart)};
  return dsp_address(address) >= kModuleStart && dsp_address(address) < kModuleEnd;
}

// In place of the linker's list of loaded objects: notes whether the list's lock was held.
int listed_under_lock = -1;
extern "C" int __wrap__ZN5ravix29rtld_update_process_state_logEPNS_15ProcessStateLogE(
    ProcessStateLog*) {
  listed_under_lock = dllinkmutex.held_by_caller();
  return 0;
}

// The shell keeps its handle of the root PD's driver until the platform library stops. Each test
// starts that library against a root PD of its own, and stops it again.
struct RootPd {
  RootPd() { EXPECT_EQ(pl_lib_init(_pl_platform_oxi), 0); }
  ~RootPd() { pl_lib_deinit(_pl_platform_oxi); }

  test::RootPd installed;
  root::Journal& journal = installed.journal;
};

// The thread that a test expects to park ends instead. Others, such as the handler's stopper, which
// a test leaves parked, park as ever.
std::atomic<kavo_thread_t> thread_to_end = 0;
std::atomic<int> parked = 0;

extern "C" [[noreturn]] void __real_kavo_thread_stop();
extern "C" [[noreturn]] void __wrap_kavo_thread_stop() {
  if (kavo_thread_get_id() != thread_to_end) __real_kavo_thread_stop();
  ++parked;
  kavo_thread_exit(0);
}

TEST(CrashReason, HasTheMessageOnlyForARaiseByTheThreadThatLeftItFirst) {
  const auto reason = [](uint32_t cause, kavo_thread_t thread) {
    std::array<char, 200> text;
    write_reason({.thread = thread, .cause = cause}, text);
    return std::string(text.data());
  };
  // The raiser is a thread that lives on, so that no thread made later can share its id.
  const kavo_thread_t raiser = kavo_thread_get_id();
  const std::string raised = " because Application called kavo_exit() ";
  ravix_update_exception_info(std::string(300, 'x').c_str(), raiser);
  EXPECT_EQ(reason(0x1008, raiser), std::string(149, 'x') + raised);
  EXPECT_EQ(reason(0x1008, raiser + 1), raised);
  EXPECT_EQ(reason(0x7003, raiser), "due to TLBMISS RW occurrence");
  for (const uint32_t cause : {0, 9, 15}) EXPECT_EQ(reason(cause, raiser), "for unknown reason");

  // Were a second thread to go on and raise first, its report would give neither message.
  parked = 0;
  {
    const test::KavoThread second([] {
      thread_to_end = kavo_thread_get_id();
      ravix_update_exception_info("second", kavo_thread_get_id());
      ADD_FAILURE() << "A second thread about to raise was not parked";
    });
  }
  thread_to_end = 0;
  EXPECT_EQ(parked, 1);
  EXPECT_EQ(reason(0x1008, raiser), std::string(149, 'x') + raised);
  ravix_update_exception_info("again", raiser);
  EXPECT_EQ(reason(0x1008, raiser), "again" + raised);
}

TEST(CallTrace, EndsAtTheFirstLinkThatMakesNoSense) {
  constexpr uint32_t kKey = 0x5a5a0000;
  alignas(FrameRecord) std::array<char, 0x10100> stack{};
  const auto frame = [&](int offset) { return reinterpret_cast<FrameRecord*>(&stack[offset]); };
  const auto trace = [&](uint32_t pc, uint32_t lr, const FrameRecord* second_link) {
    *frame(0x10) = {frame(0x20), dsp_pointer(0x1003 ^ kKey)};
    *frame(0x20) = {second_link, dsp_pointer(0x1004 ^ kKey)};
    std::array<char, 200> text;
    write_call_trace({.thread = kavo_thread_get_id(),
                      .pc = pc,
                      .fp = dsp_address(frame(0x10)),
                      .lr = lr,
                      .frame_key = kKey},
                     text);
    return std::string(text.data());
  };
  const std::string pc = "[<00001001>] f+0x1:     (m) *";
  const std::string lr = "[<00001002>] f+0x2:     (m) *";
  const std::string saved = "[<00001003>] f+0x3:     (m) *";

  EXPECT_EQ(trace(0x1001, 0x1002, frame(0x20 + 0xfff8)), pc + lr + saved);
  for (const int offset : {0x10, 0x20, 0x34, 0x20 + 0x10000})
    EXPECT_EQ(trace(0x1001, 0x1002, frame(offset)), pc + lr) << offset;

  EXPECT_EQ(trace(0x1001, 0x1003, frame(0x30)), pc + saved);
  EXPECT_EQ(trace(0x9000, 0x1002, frame(0x30)), lr + saved);
  EXPECT_EQ(trace(0x9000, 0x9000, frame(0x30)), "                Unknown*");
}

// Other threads may still unload modules while the report is made, but the thread that faulted
// may hold the list's lock for ever.
TEST(CrashReport, ListsTheLoadedObjectsUnderTheirLockUnlessTheFaultHoldsIt) {
  const RootPd root;
  const kavo_exception_info_t exception{.thread = kavo_thread_get_id(), .pc = 0x1001, .cause = 3};
  pd_dump_crash_signature(exception);
  EXPECT_EQ(listed_under_lock, 1);
  {
    const ScopedLock held(dllinkmutex);
    const test::KavoThread handler([&] { pd_dump_crash_signature(exception); });
  }
  EXPECT_EQ(listed_under_lock, 0);
  EXPECT_THAT(root.journal.all<root::CrashReport>(), testing::SizeIs(2));
}

// A stop is no crash: log forwarding keeps waiting for its locks rather than dropping lines.
TEST(ExceptionHandler, CanBeStoppedAndStartedAgainWithoutACrash) {
  const RootPd root;
  EXPECT_EQ(exception_handler_stop(), 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(exception_handler_start(), 0);
    ASSERT_EQ(exception_handler_start(), 0);
    EXPECT_EQ(exception_handler_stop(), 0);
  }
  EXPECT_THAT(root.journal.all<root::CrashReport>(), testing::IsEmpty());
  EXPECT_FALSE(zintmsgd::has_crashed());
}

TEST(ExceptionHandler, WithoutItAnExceptionEndsTheProcessWithALine) {
  const auto fault = [] { *dsp_pointer<volatile char>(kModuleStart) = 0; };
  EXPECT_DEATH(fault(), "Unhandled exception in thread \"start-up\": SIGSEGV at 0x");
  EXPECT_DEATH(kavo_exit(3), "Unhandled exception .* with cause 3");
}

}  // namespace
}  // namespace ravix::crash
