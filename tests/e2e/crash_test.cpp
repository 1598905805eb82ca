// What a module's author gets when a real module brings a real PD down.
#include <signal.h>

#include <cctype>
#include <future>
#include <string_view>

#include "interfaces/zint_process_group.h"
#include "pd_test.h"
#include "test_modules/faulty.h"
#include "wire/handles.h"

namespace ravix::test {
namespace {

using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::Gt;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::SizeIs;
using Names = std::vector<std::string>;

constexpr char kBadData[] = "due to TLBMISS RW occurrence";

// The functions of the faulty module in a call trace, innermost first.
// A frame reads "[<ADDRESS>] function+0xOFFSET:     (path/libfaulty_skel.so) ".
Names functions_in(const std::string& text) {
  // Lower-case digits are left out, so an address printed with them does not count as a frame.
  const auto is_hex = [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); };
  const auto is_word = [](char c) { return std::isalnum(c) || c == '_'; };
  Names names;
  // The search resumes one character after the last "[<", so a malformed frame loses only itself.
  for (size_t at = text.find("[<"); at != std::string::npos; at = text.find("[<", at + 1)) {
    size_t end = at + 2;
    // Moves `end` past the characters that fit, and tells whether there were any.
    const auto skip = [&](auto&& is) {
      const size_t from = end;
      while (end < text.size() && is(text[end])) ++end;
      return end > from;
    };
    // Moves `end` only when the whole word is there.
    const auto literal = [&](std::string_view word) {
      if (text.compare(end, word.size(), word) != 0) return false;
      end += word.size();
      return true;
    };
    if (!skip(is_hex) || !literal(">] ")) continue;
    const size_t name = end;
    // The result is ignored, so a frame without a function name is kept, with an empty string for
    // its name.
    skip(is_word);
    const size_t name_end = end;
    if (!literal("+0x") || !skip(is_hex) || !literal(":     (")) continue;
    const size_t path_end = text.find(')', end);
    // The space after the bracket must be there too, so a frame that is cut off at the end of the
    // text is not counted.
    if (path_end == std::string::npos || text.compare(path_end + 1, 1, " ") != 0) continue;
    // Frames of other objects, such as the shell's, are passed over.
    if (!std::string_view(text).substr(end, path_end - end).ends_with("libfaulty_skel.so"))
      continue;
    names.push_back(text.substr(name, name_end - name));
  }
  return names;
}

// The usual path into a fault, innermost first: the faulting function, then the three callers that
// lead to it from the module's entry.
Names with_callers(const char* function) {
  return {function, "middle", "outer", "faulty_skel_invoke"};
}

// Loads the faulty module, makes it crash and collects both accounts of the crash. The steps must
// come in that order: a call needs the module that load() opened, and read_report() needs a crash
// to have happened. Most tests use crash(), which does all three.
class Crashes : public PdTest {
 protected:
  void load(uint32_t mode = 0) {
    module_ = start({.shell = RAVIX_SHELL,
                     .name = "patient",
                     .mode = mode,
                     .library_path = {RAVIX_TEST_MODULES}})
                  .open("faulty");
  }

  int call(FaultyMethod method) {
    return module_.call(idl::Method<>{static_cast<uint32_t>(method)});
  }

  void read_report() {
    report_ = crash_report();
    const auto summaries = pd().journal().all<root::CrashSummary>();
    // A second summary fails the test here, so every test that reads the report also checks that
    // there was just one. A missing one leaves an empty record instead of an index out of range.
    EXPECT_THAT(summaries, SizeIs(1));
    summary_ = summaries.empty() ? root::CrashSummary{} : summaries[0];
  }

  void crash(FaultyMethod method, uint32_t mode = 0) {
    load(mode);
    // The PD dies during this call, so it must come back with an error and not hang.
    EXPECT_NE(call(method), 0);
    read_report();
  }

  apps::Handle module_;
  std::string report_;
  root::CrashSummary summary_{};
};

TEST_F(Crashes, ANullWriteNamesTheModuleTheFunctionAndItsCallers) {
  // Both modes can be seen again in the report, as "PD type    : Unsigned" and "Caller lvl : 2".
  crash(kWriteInLeaf, kModeUnsigned | kModeHeapCallerLevel.encode(2));
  EXPECT_EQ(pd().wait().code, 70);
  EXPECT_EQ(functions_in(report_), with_callers("write_in_leaf"));
  EXPECT_EQ(functions_in(summary_.text), with_callers("write_in_leaf"));

  // The report separates its lines with '*'. Real line breaks let the pattern say "the rest of the
  // line" as [^\n]*.
  std::ranges::replace(report_, '*', '\n');
  // Exactly four frames of the module, then at least one of the shell. Both texts must contain
  // this same trace.
  const std::string trace =
      "(\\[<[0-9A-F]+>\\] [^\n]*libfaulty_skel.so\\) \n){4}"
      "(\\[<[0-9A-F]+>\\] [^\n]*:     \\(ravix_shell_0\\) \n)+";
  // The pattern has to match the whole report, so an added, missing or reordered line fails the
  // test.
  EXPECT_THAT(report_,
              MatchesRegex("#{31} Process on zINT CRASHED!{7} #{40}\n"
                           "-{21} Crash Details are furnished below -{36}\n"
                           "Process \"[^\"]*patient\" crashed in thread \"fr/[0-9/]+\" "
                           "due to TLBMISS RW occurrence\n"
                           "Crashed Shared Object \"[^\"]*libfaulty_skel.so\" "
                           "load address : 0x[0-9A-F]{8} \n"
                           "ravix_shell_0 load address : 400000  and size : [0-9A-F]{5,} \n"
                           "Fault PC   :    0x[0-9A-F]{8} \n"
                           "LR         :    0x[0-9A-F]{8} \n"
                           "SP         :    0x[0-9A-F]{8} \n"
                           "Bad VA     :    0x18 \n"
                           "FP         :    0x[0-9A-F]{8} \n"
                           "SSR        :    0x[0-9A-F]+ \n"
                           "Error code :    0x3 \n"
                           "PD type    : Unsigned \n"
                           "SysUnsigned : No \n"
                           "Critical   : No \n"
                           "Caller lvl : 2 \n"
                           "attrs      : 00004008 \n"
                           "Call trace : \n" +
                           trace +
                           "-{29} End of Crash Report -{50}\n"
                           "Please refer to [^\n]*\n"
                           "-+ List of shared objects -+\n"
                           "[^\n]*libfaulty_skel.so \\(refcount 1, dl refcount 1\\)\n"
                           "(  Segment[^\n]*\n)+"));
  // The summary already has line breaks, so nothing is replaced in it.
  EXPECT_THAT(summary_.text, MatchesRegex("-{35} Dynamic User PD crash info -{33}\n"
                                          "PD Crash reason: due to TLBMISS RW occurrence \n"
                                          "PD Crashed Shared Object: [^\n]*libfaulty_skel.so\n"
                                          "PD Call trace :\n" +
                                          trace + "-{35} End of PD Crash Info -{40}"));
  // The record must agree with the text, which gives "Bad VA     :    0x18" and "Error code :
  // 0x3".
  EXPECT_EQ(summary_.record.bad_address, 0x18u);
  EXPECT_EQ(summary_.record.cause, 3u);
}

struct Fault {
  FaultyMethod method;
  const char* function;
  // What the report says straight after the thread's name, spaces included.
  const char* reason;
};

class EachFault : public Crashes, public testing::WithParamInterface<Fault> {};

TEST_P(EachFault, GivesItsReasonAndEachCallerOnce) {
  crash(GetParam().method);
  // The quote that closes the thread's name and the '*' that ends the line fix both ends, so extra
  // words around the reason would fail.
  EXPECT_THAT(report_, HasSubstr(std::string("\" ") + GetParam().reason + "*"));
  // The lists are compared as a whole, so a caller that is missing or given twice fails.
  EXPECT_EQ(functions_in(report_), with_callers(GetParam().function)) << report_;
}

// Spaces count in the reasons: the one for free_twice starts with a space, and those that name
// kavo_exit() end with one.
constexpr Fault kFaults[] = {
    {kWriteInFrame, "write_in_frame", kBadData},
    {kBadMemset, "bad_memset", kBadData},
    {kBadFormatArgument, "bad_format_argument", kBadData},
    {kCallNowhere, "call_nowhere", "due to TLBMISS X (execution)"},
    {kDivideByZero, "divide_by_zero", "because Kernel received an floating point error"},
    {kTrap, "trap", "due to precise exception occurrence"},
    // Raised with the heap's lock held.
    {kFreeTwice, "free_twice", " because Application called kavo_exit() "},
    {kAbort, "give_up", "abort() was called because Application called kavo_exit() "},
    {kFailAssertion, "fail_assertion",
     "fail_assertion: assertion 'zero == 1' failed because Application called kavo_exit() "},
    {kOverrunLocal, "overrun_local",
     "a function has overwritten its stack frame because Application called kavo_exit() "},
    {kFatalExit, "fatal_exit", "because Application called kavo_fatal_exit()"},
};

// The function also names the test, so it must be unique in the table and made of letters, digits
// and underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(Crashes, EachFault, testing::ValuesIn(kFaults),
                         [](const auto& fault) { return fault.param.function; });

TEST_F(Crashes, ASmashedFramePointerEndsTheTraceButNotTheReport) {
  crash(kSmashFramePointer);
  // With 0x18 as the frame pointer the callers cannot be found, so only the faulting function is
  // left.
  EXPECT_THAT(functions_in(report_), ElementsAre("smash_frame_pointer"));
  EXPECT_THAT(report_, AllOf(HasSubstr(kBadData), HasSubstr("FP         :    0x18 *"),
                             HasSubstr("List of shared objects")));
}

TEST_F(Crashes, AStackOverflowGivesAsMuchOfItsTraceAsFits) {
  crash(kOverflowStack);
  // The trace fills the report to its full 4095 characters, so the list of shared objects is not
  // expected here.
  EXPECT_THAT(report_, AllOf(HasSubstr(kBadData), SizeIs(4095)));
  EXPECT_THAT(functions_in(report_), AllOf(SizeIs(Gt(10)), Each("overflow_stack")));
}

TEST_F(Crashes, AFaultUnderTheLinkersLockIsReported) {
  load();
  // This call only prepares the fault and must succeed, which is why crash() is not used. The
  // fault comes when closing the module unloads it.
  ASSERT_EQ(call(kFaultWhenUnloaded), 0);
  module_.close();
  read_report();
  // Frames of the module other than these two are allowed.
  EXPECT_THAT(functions_in(report_), testing::IsSupersetOf({"write_in_leaf", "unload"}));
}

TEST_F(Crashes, SeveralFaultsAtOnceGiveOneReportAndFailEveryCallInFlight) {
  load();
  // The call never returns by itself, so it needs a thread of its own.
  auto bystander = std::async(std::launch::async, [&] { return call(kSleepForEver); });
  // Waits until the sleeping call has reached the module; otherwise it might not be in flight when
  // the fault comes.
  EXPECT_TRUE(logs("asleep"));
  EXPECT_NE(call(kFaultOnManyThreads), 0);
  EXPECT_NE(bystander.get(), 0);
  read_report();
  EXPECT_THAT(report_, HasSubstr("crashed in thread \"worker\""));
  // The faulting thread was started by the module, so its trace ends at "worker" and has none of
  // the usual callers.
  EXPECT_THAT(functions_in(report_), ElementsAre("write_in_leaf", "worker"));
}

TEST_F(Crashes, SeveralAbortsAtOnceGiveOneReportWithItsOwnReason) {
  crash(kAbortOnManyThreads);
  // Both texts must give the reason of an abort, not that of some other ending that came in
  // between.
  EXPECT_THAT(report_, HasSubstr("crashed in thread \"quitter\" abort() was called because "));
  EXPECT_THAT(summary_.text, HasSubstr("PD Crash reason: abort() was called because "));
  EXPECT_THAT(functions_in(report_), ElementsAre("give_up", "give_up_when_all_set"));
}

// A signal mask belongs to one thread and passes to what that thread starts. So it is set on a
// separate thread, and the PD is started from there as well.
TEST_F(Crashes, APdThatIsStartedWithSignalsBlockedStillReports) {
  on_threads(1, [&](int) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    crash(kWriteInLeaf);
  });
  EXPECT_THAT(report_, HasSubstr(kBadData));
}

TEST_F(Crashes, ACriticalPdReportsAndThenStopsTheDsp) {
  crash(kWriteInLeaf, kModeCritical | kModeSystemUnsigned);
  EXPECT_THAT(report_, HasSubstr("PD type    : Unsigned *SysUnsigned : Yes *Critical   : Yes *"));
  // An ordinary crash ends with exit code 70, as in the first test; a critical PD ends by this
  // signal instead.
  EXPECT_EQ(pd().wait().signal, SIGABRT);
  EXPECT_THAT(pd().output(), HasSubstr("Fatal exception"));
}

TEST_F(Crashes, TheStateDumpListsTheSegmentsOfWhatIsLoadedNow) {
  const auto dump = [&] {
    EXPECT_EQ(
        pd().endpoint(kProcessGroupHandle).call(zint_process_group::kRemoteProcessStateDump, 0, {}),
        0);
    const auto logs = pd().journal().all<root::StateLog>();
    // The journal keeps the earlier dumps too, so the last one is the answer to this call.
    return logs.empty() ? "" : logs.back().text;
  };
  load();
  const apps::Handle other = pd().open("deflate");
  // The dump also separates its lines with '*', which is matched here as it stands.
  const std::string segments =
      " \\(refcount 1, dl refcount [01]\\)\\*"
      "(  Segment\\[[0-9]\\]: Base=0x[0-9A-F]{8}, Size=0x[0-9A-F]+\\*)+";
  // The test does not open libz.so.1 itself, yet it must be listed after the deflate module.
  EXPECT_THAT(dump(), MatchesRegex("-{23} List of shared objects -{23}\\*[^*]*libfaulty_skel.so" +
                                   segments + "[^*]*libdeflate_skel.so" + segments +
                                   "[^*]*libz.so.1" + segments));
  module_.close();
  // `other` is still open, so its library must stay in the list while the closed one disappears.
  EXPECT_THAT(dump(), AllOf(HasSubstr("libdeflate_skel.so"), Not(HasSubstr("libfaulty_skel.so"))));
}

}  // namespace
}  // namespace ravix::test
