#include "process_probe.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <string>

#include "ZAL/process.h"
#include "ZAL/timer.h"
#include "base/error.h"
#include "base/futex.h"
#include "base/thread.h"
#include "idl/skeleton.h"
#include "kavo/thread.h"
#include "ravix_process/attributes.h"
#include "ravix_process/mode.h"
#include "ravix_process/process.h"
#include "test_module.h"

namespace ravix::test::process_probe {
namespace {

int thread(Thread* report) {
  kavo_thread_attr_t attr;
  RAVIX_TRY(kavo_thread_attr_get(kavo_thread_get_id(), &attr));
  *report = {{}, kavo_thread_get_id(), attr.priority, attr.stack_size};
  std::memcpy(report->name, attr.name, sizeof(attr.name));
  return OMN_SUCCESS;
}

int meet(uint32_t callers, uint32_t token, uint32_t* echo, Thread* report) {
  static FutexWord arrived;
  ++arrived;
  kavo_futex_wake(&arrived, KAVO_FUTEX_WAKE_ALL);
  for (uint32_t seen = arrived; seen < callers; seen = arrived)
    RAVIX_TRY(kavo_futex_wait_cancellable(&arrived, seen));
  *echo = token;
  return thread(report);
}

int set_priority(uint32_t priority) {
  return kavo_thread_set_priority(kavo_thread_get_id(), static_cast<uint16_t>(priority));
}

int create_thread(uint32_t priority) {
  static constexpr auto kNothing = [](void*) {};
  kavo_thread_attr_t attr;
  kavo_thread_attr_init(&attr);
  attr.priority = static_cast<uint16_t>(priority);
  kavo_thread_t id = 0;
  RAVIX_TRY(create_inheriting_thread(&id, &attr, kNothing, nullptr));
  return kavo_thread_join(id, nullptr);
}

int set_priority_of(uint32_t kernel_id, uint32_t priority) {
  return kavo_thread_set_priority(kernel_id, static_cast<uint16_t>(priority));
}

int join(uint32_t kernel_id) {
  RAVIX_LOG(ZAL_LOG_HIGH, "joining 0x%x", kernel_id);
  return kavo_thread_join(kernel_id, nullptr);
}

int is_gone(uint32_t kernel_id, uint32_t* gone) {
  *gone = kavo_thread_get_priority(kernel_id) == -1;
  return OMN_SUCCESS;
}

int process(Process* report) {
  ZAL_userpd_params request{.type = ZAL_USERPD_APPLICATION_PID};
  RAVIX_TRY(ZAL_get_userpd_params(&request));
  uint8_t type = 0;
  RAVIX_TRY(ZAL_get_pd_type(&type));
  *report = {request.result, type, ravix_is_tstack_flag_supported(),
             ravix_get_status_reserved_bit()};

  std::string paths;
  for (const char* path : get_custom_dsp_path_libs()) paths += std::string(path) + ',';
  paths.copy(report->library_paths, sizeof(report->library_paths) - 1);
  return OMN_SUCCESS;
}

int block() {
  static const FutexWord never;
  RAVIX_LOG(ZAL_LOG_HIGH, "blocked");
  kavo_futex_wait_cancellable(&never, 0);
  return kReleased;
}

int log(uint32_t level, const char* text) {
  RAVIX_LOG(level, "%s", text);
  return OMN_SUCCESS;
}

int sum(idl::Inputs<uint8_t> buffers, uint32_t* total) {
  for (const auto bytes : buffers) *total = std::accumulate(bytes.begin(), bytes.end(), *total);
  return OMN_SUCCESS;
}

int sleep(uint32_t microseconds) {
  RAVIX_LOG(ZAL_LOG_HIGH, "sleeping");
  return ZAL_timer_sleep(microseconds);
}

// The host's kernel numbers a PD's threads from 1; a young PD has had fewer than these.
int priorities(Priorities* report) {
  constexpr kavo_thread_t kFirstIds = 1023;
  *report = {KAVO_PRIORITY_LOWEST + 1, 0};
  for (kavo_thread_t id = 1; id <= kFirstIds; ++id) {
    const int priority = kavo_thread_get_priority(id);
    if (priority < 0) continue;
    report->highest = std::min(report->highest, static_cast<uint32_t>(priority));
    ++report->threads;
  }
  return OMN_SUCCESS;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  using idl::on;
  return idl::dispatch(
      sc, args, on(kThread, thread), on(kMeet, meet), on(kSetPriority, set_priority),
      on(kIsGone, is_gone), on(kProcess, process), on(kSetThreadParams, ZAL_set_thread_params),
      on(kBlock, block), on(kLog, log), on(kFail, fail), on(kSum, sum), on(kSleep, sleep),
      on(kThreadCount, kavo_process_get_thread_count), on(kPriorities, priorities),
      on(kCreateThread, create_thread), on(kSetPriorityOf, set_priority_of), on(kJoin, join));
}

const TestModule kModule(kName, &skel_invoke);

}  // namespace
}  // namespace ravix::test::process_probe
