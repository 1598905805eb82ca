// The wrappers that the link puts around the shell's allocations and driver calls.
#include "injection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZAL/apps_mem.h"
#include "ZAL/fatal.h"
#include "base/frames.h"
#include "chip/unique_fd.h"
#include "engine/engine.h"
#include "kavo/memory.h"
#include "kavo/system.h"
#include "kavo_host/boot.h"
#include "omn_errors.h"
#include "oxi_portal/driver.h"
#include "supply/descriptor.h"
#include "supply/growth.h"
#include "wire/thread_queue.h"

namespace ravix::test {
namespace {

constexpr int kDriverFailure = -1;

// The loader's collector goes on giving pages back while the PD exits, and what it holds for the
// loan at hand is no leak. It is idle once nothing is queued and it sleeps on its semaphore, whose
// upper word counts the sleepers.
bool loader_collector_idle() {
  hprt::mem_heap_desc& loader = hprt::dl_heap;
  if (!loader.start.is_open()) return true;
  if (!loader.lock.try_lock()) return false;
  const bool queued = loader.collector.queue.front() != nullptr;
  loader.lock.unlock();
  const uint64_t wake = __atomic_load_n(&loader.collector.wake.state, __ATOMIC_ACQUIRE);
  return !queued && wake >> 32 != 0 && static_cast<uint32_t>(wake) == 0;
}

// A collector that is stuck shows in the census.
void wait_for_loader_collector() {
  constexpr auto kPatience = std::chrono::seconds(1);
  constexpr uint64_t kPauseUs = 1000;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!loader_collector_idle() && std::chrono::steady_clock::now() < deadline) {
    kavo_timer_sleep(kPauseUs);
  }
}

FaultPlan& map_plan() {
  static FaultPlan no_faults;
  const char* const path = std::getenv(kPlanVariable);
  if (!path) return no_faults;
  const chip::UniqueFd file(open(path, O_RDWR));
  void* const shared =
      mmap(nullptr, sizeof(FaultPlan), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (shared == MAP_FAILED) std::abort();
  kavo_host::at_process_exit([shared](int) {
    wait_for_loader_collector();
    static_cast<FaultPlan*>(shared)->left_at_exit = census::take();
  });
  return *static_cast<FaultPlan*>(shared);
}

FaultPlan& plan = map_plan();
bool shell_entered = false;

// Counts one point, and tells whether it is the one to fail. The program's own registration of its
// modules comes before the shell's entry, and is spared.
[[gnu::noinline]] bool strikes(Fault fault) {
  if (fault != plan.fault || !shell_entered) return false;
  if (plan.points_passed.fetch_add(1, std::memory_order_relaxed) != plan.target) return false;
  FrameWalker frames(__builtin_frame_address(0));
  for (uint32_t& address : plan.call_stack) {
    address = frames.return_address();
    frames.next();
  }
  plan.struck = true;
  return true;
}

// Whether the allocation that this thread was just refused is to get no help from growth either.
thread_local bool growth_refused = false;

bool finds_no_room() { return growth_refused = strikes(Fault::Allocation); }

int watch_return(int code) {
  if (code != OMN_SUCCESS) plan.memory_stranded = true;
  return code;
}

// A listener's thread that leaves abandons its request, which the application may have granted.
int watch_grant(int code) {
  if (code == OMN_ERR_EXITING) plan.memory_stranded = true;
  return code;
}

std::atomic<int> thread_queue_handle = 0;
std::atomic<uint32_t> driver_handles = 0;

// These only tell the driver something. It has no ground to refuse them, and the shell no other way
// to say it, so their fault is a failure that is reported although the call was carried out.
bool is_notice(int handle, uint32_t method) {
  if (handle != KAVO_OXI_OPEN_DEVICE && method == KAVO_OXI_METHOD_CLOSE) return true;
  if (handle != thread_queue_handle.load(std::memory_order_relaxed)) return false;
  using enum ThreadQueue;
  const auto named = static_cast<ThreadQueue>(method);
  return named == Respond || named == FailCaller || named == WakeThread ||
         named == DeregisterThread || named == ProcessExit;
}

void track_handles(int handle, uint32_t method, std::span<const uint32_t> words, int result) {
  if (handle == KAVO_OXI_OPEN_DEVICE && method == KAVO_OXI_METHOD_OPEN && result > 0) {
    driver_handles.fetch_add(1, std::memory_order_relaxed);
    if (std::strcmp(dsp_pointer<const char>(words[0]), kThreadQueueDevice) == 0) {
      thread_queue_handle.store(result, std::memory_order_relaxed);
    }
  } else if (method == KAVO_OXI_METHOD_CLOSE && result == KAVO_EOK) {
    driver_handles.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace

uint32_t open_driver_handles() { return driver_handles; }

// Declares real_<name> and begins wrapped_<name>, for a symbol that CMakeLists.txt lists.
#define WRAP(symbol, Result, name, ...)                      \
  Result real_##name(__VA_ARGS__) asm("__real_" #symbol);    \
  Result wrapped_##name(__VA_ARGS__) asm("__wrap_" #symbol); \
  Result wrapped_##name(__VA_ARGS__)

using Heap = hprt::mem_heap_type;

WRAP(_ZN5ravix4mainEv, int, main) {
  plan.pid = getpid();
  shell_entered = true;
  return real_main();
}

WRAP(_ZN5ravix4hprt10mem_mallocEPNS0_13mem_heap_typeEj, void*, malloc, Heap* heap, uint32_t size) {
  return finds_no_room() ? nullptr : real_malloc(heap, size);
}

WRAP(_ZN5ravix4hprt10mem_callocEPNS0_13mem_heap_typeEjj, void*, calloc, Heap* heap, uint32_t count,
     uint32_t size) {
  return finds_no_room() ? nullptr : real_calloc(heap, count, size);
}

WRAP(_ZN5ravix4hprt11mem_reallocEPNS0_13mem_heap_typeEPvj, void*, realloc, Heap* heap, void* block,
     uint32_t size) {
  return finds_no_room() ? nullptr : real_realloc(heap, block, size);
}

WRAP(_ZN5ravix4hprt12mem_memalignEPNS0_13mem_heap_typeEjj, void*, memalign, Heap* heap,
     uint32_t alignment, uint32_t size) {
  return finds_no_room() ? nullptr : real_memalign(heap, alignment, size);
}

WRAP(_ZN5ravix4hprt6Growth4stepEv, bool, growth_step, hprt::Growth* growth) {
  return !growth_refused && real_growth_step(growth);
}

WRAP(apps_mem_request_map64, int, borrow, int32_t heap_id, uint32_t ion_flags, uint32_t flags,
     uint64_t address, int64_t length, uint64_t* theirs, uint64_t* ours) {
  if (strikes(Fault::Allocation)) return OMN_ERR_NOMEMORY;
  return watch_grant(real_borrow(heap_id, ion_flags, flags, address, length, theirs, ours));
}

WRAP(apps_mem_request_unmap64, int, give_back, uint64_t loan, int64_t length) {
  return watch_return(real_give_back(loan, length));
}

// A mapping that the root PD would not end stays mapped.
WRAP(_ZN5ravix15ravix_munmap_vaEimm, int, unmap_va, int fd, uint64_t address, uint64_t length) {
  return watch_return(real_unmap_va(fd, address, length));
}

WRAP(_ZN5ravix4hprt11add_gc_nodeERNS0_13mem_heap_descEjjNS0_8PageTypeE, int, queue_for_return,
     hprt::mem_heap_desc& heap, uint32_t address, uint32_t size, hprt::PageType type) {
  return watch_return(real_queue_for_return(heap, address, size, type));
}

WRAP(_ZN5ravix26apps_std_fopen_with_env_fdEPKcS1_S1_S1_PiS2_, int, open_file, const char* variable,
     const char* delimiter, const char* name, const char* mode, int32_t* fd, int32_t* length) {
  return watch_grant(real_open_file(variable, delimiter, name, mode, fd, length));
}

WRAP(_ZN5ravix18apps_std_fclose_fdEi, int, close_file, int32_t fd) {
  return watch_return(real_close_file(fd));
}

WRAP(kavo_mem_mmap4, uint64_t, mmap, int client, kavo_mem_pool_t pool, kavo_mem_region_t* region,
     uint64_t address, uint64_t length, uint32_t perm, uint32_t flags, int fd, uint64_t offset,
     uint32_t reserved) {
  if (strikes(Fault::Allocation)) return KAVO_EFAILED;
  return real_mmap(client, pool, region, address, length, perm, flags, fd, offset, reserved);
}

WRAP(kavo_thread_create, int, thread_create, kavo_thread_t* id,
     const kavo_thread_attr_t* attributes, void (*entry)(void*), void* arg) {
  return strikes(Fault::Allocation) ? KAVO_EMEM : real_thread_create(id, attributes, entry, arg);
}

WRAP(_ZN5ravix10u2g_invokeEiijSt4spanIKjLm18446744073709551615EE, int, invoke, int client,
     int handle, uint32_t method, std::span<const uint32_t> words) {
  const bool fails = strikes(Fault::DriverCall);
  if (fails && !is_notice(handle, method)) return kDriverFailure;
  const int result = real_invoke(client, handle, method, words);
  track_handles(handle, method, words, result);
  return fails ? kDriverFailure : result;
}

WRAP(err_Fatal_internal0, void, fatal, const err_record* record) {
  std::snprintf(plan.fatal_message.data(), plan.fatal_message.size(), "%s", record->message);
  real_fatal(record);
}

}  // namespace ravix::test
