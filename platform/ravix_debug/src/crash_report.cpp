/*
 * Builds two texts about a crash and sends them to the root PD. The process's name and size are
 * fetched ahead of time. When a fault comes, the reason and the call trace are written first into
 * static buffers, and both texts are then formatted from these. The long report, with '*' as its
 * line end, gets the list of loaded objects appended and is posted. The summary follows, with real
 * line breaks, and goes out with a record of the registers. The buffers are shared without a lock,
 * so only one report may be in the making at a time.
 */
#include "crash_report.h"

#include <algorithm>
#include <array>

#include "base/log.h"
#include "call_trace.h"
#include "crash_reason.h"
#include "drivers/root_pd.h"
#include "kavo/system.h"
#include "kavo/thread.h"
#include "ravix_process/lifecycle.h"
#include "ravix_process/mode.h"
#include "rtld/dl.h"
#include "rtld/link_map.h"
#include "std/format.h"
#include "wire/process_state_log.h"

extern "C" const char __executable_start[];

namespace ravix::crash {
namespace {

constexpr char kDspName[] = "zINT";
constexpr char kUnknown[] = "Unknown";
// Stands in when the fault's address lies in no loaded object. Its symbol stays null, so only the
// module and the load address may be printed.
constexpr CodeLocation kNowhere{.module = kUnknown, .load_address = 0xdeadd00d};
constexpr uint32_t kImageAlignment = 1 << 20;
constexpr int kTextSize = 4096;

// Set by learn_process_identity() before a fault and only read afterwards. Until then the report
// shows an empty name and size 0.
constinit std::array<char, kPdNameSize> process_Name{};
constinit uint32_t elfSize = 0;

// The handler's stack is too small for these.
constinit std::array<char, 200> crash_Reason{};
// Holds '*' as its line end until format_summary() changes it in place.
constinit std::array<char, kTextSize> stack_trace{};
constinit std::array<char, kTextSize> crash_Signature{};
constinit std::array<char, kTextSize> crash_Info{};

const char* yes_or_no(bool answer) { return answer ? "Yes" : "No"; }

// Rounds down to a whole MiB, as the negated alignment is the mask 0xfff00000: 0xe0123456 becomes
// 0xe0100000.
uint64_t shell_load_address() { return dsp_address(__executable_start) & -kImageAlignment; }

// Returns the length that the whole text needs.
int format_report(const kavo_exception_info_t& exception, const CodeLocation& place) {
  // Not initialised, so the name may be read only if the call below succeeds. Otherwise the report
  // says "Unknown".
  kavo_thread_attr_t thread;
  const bool thread_known = kavo_thread_attr_get(exception.thread, &thread) == KAVO_EOK;
  const ProcessMode mode = ravix_process_mode();
  const bool is_unsigned = mode.has(kModeUnsigned) || mode.has(kModeSystemUnsigned);

  // clang-format off
  return RAVIX_SNPRINTF(crash_Signature.data(), crash_Signature.size(),
      "############################### Process on %s CRASHED!!!!!!! ########################################*"
      "--------------------- Crash Details are furnished below ------------------------------------*"
      "Process \"%s\" crashed in thread \"%s\" %s*"
      "Crashed Shared Object \"%s\" load address : 0x%p *"
      "%s load address : %llX  and size : %X *"
      "Fault PC   :    0x%X *"
      "LR         :    0x%X *"
      "SP         :    0x%X *"
      "Bad VA     :    0x%X *"
      "FP         :    0x%X *"
      "SSR        :    0x%X *"
      "Error code :    0x%X *"
      "PD type    : %s *"
      "SysUnsigned : %s *"
      "Critical   : %s *"
      "Caller lvl : %d *"
      "attrs      : %08X *"
      "Call trace : *"
      "%s----------------------------- End of Crash Report --------------------------------------------------*"
      "Please refer to Corvane SDK documentation \"<CORVANE_SDK_ROOT>/docs/tools/debug.html\" for debugging the user PD exceptions.*",
      kDspName,
      process_Name.data(), thread_known ? thread.name : kUnknown, crash_Reason.data(),
      place.module, dsp_pointer(place.load_address),
      kShellName, shell_load_address(), elfSize,
      exception.pc, exception.lr, exception.sp, exception.bad_address, exception.fp, exception.ssr,
      exception.cause,
      is_unsigned ? "Unsigned" : "Signed",
      yes_or_no(mode.has(kModeSystemUnsigned)),
      yes_or_no(mode.has(kModeCritical)),
      mode.get(kModeHeapCallerLevel),
      mode.word,
      stack_trace.data());
  // clang-format on
}

// Must run after format_report(), which needs the trace with its '*' line ends. A long trace may
// leave no room for the closing line, and the text is then cut.
int format_summary(const CodeLocation& place) {
  std::replace(stack_trace.begin(), stack_trace.end(), '*', '\n');
  // clang-format off
  return RAVIX_SNPRINTF(crash_Info.data(), crash_Info.size(),
      "----------------------------------- Dynamic User PD crash info ---------------------------------\n"
      "PD Crash reason: %s \n"
      "PD Crashed Shared Object: %s\n"
      "PD Call trace :\n"
      "%s----------------------------------- End of PD Crash Info ----------------------------------------",
      crash_Reason.data(), place.module, stack_trace.data());
  // clang-format on
}

// A list that does not fit is cut, like the report before it.
void append_loaded_objects(int report_length) {
  // The list starts on the report's terminator, so the two read as one text. A length of 3000
  // leaves 1096 bytes, while 5000 is held to 4095 and leaves one. The length must be positive,
  // which the caller has checked.
  const int used = std::min(report_length, kTextSize - 1);
  ProcessStateLog rest{.buffer = &crash_Signature[used], .capacity = kTextSize - used};
  // Other threads may still load and unload modules meanwhile.
  const bool locked = take_link_lock_briefly();
  // Runs even if the lock was not obtained, since the stopped thread may be its holder and would
  // never release it. Only a lock that was taken here is released.
  rtld_update_process_state_log(&rest);
  if (locked) dllinkmutex.unlock();
}

pd_crash_record record_of(const kavo_exception_info_t& exception) {
  return {.thread_id = exception.thread,
          .pc = exception.pc,
          .sp = exception.sp,
          .bad_address = exception.bad_address,
          .cause = exception.cause,
          .ssr = exception.ssr,
          .fp = exception.fp,
          .lr = exception.lr,
          .extra = exception.extra};
}

}  // namespace

void learn_process_identity() {
  uint32_t id = 0;
  zint_current_process_getASID(&id);
  ravix_get_process_name(static_cast<int>(id), process_Name.data(), &elfSize);
}

// The reason and the trace must be written before either text is formatted, as both texts read
// those buffers.
void pd_dump_crash_signature(const kavo_exception_info_t& exception) {
  const CodeLocation place = locate(exception.pc).value_or(kNowhere);
  write_reason(exception, crash_Reason);
  write_call_trace(exception, stack_trace);

  // If formatting fails, the list and the post are skipped, but the summary is still tried.
  if (const int length = format_report(exception, place); length > 0) {
    append_loaded_objects(length);
    ravix_post_crash_signature(crash_Signature.data());
  }
  if (format_summary(place) > 0) {
    const pd_crash_record record = record_of(exception);
    const int id = kavo_process_get_id();
    RAVIX_LOG(ZAL_LOG_HIGH, "%s: sending pid %d crash info to smem err handler:", __func__, id);
    ravix_send_crash_info(static_cast<uint32_t>(id), crash_Info.data(), &record);
  }
}

}  // namespace ravix::crash
