/*
 * Runs the DSP's thread calls on pthreads. A registry under one mutex owns the records of the
 * created threads: a create checks the request, builds record and stack, starts the pthread and
 * files the record; the join collects the status, then frees the stack and drops the record. A
 * thread finds its own record through a thread-local pointer, so questions about itself take no
 * lock. Threads made elsewhere get a record on first use, but never enter the registry, so they
 * can be neither joined nor counted.
 */
#include "kavo/thread.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "dsp_ptr.h"
#include "faults.h"
#include "immortal.h"
#include "kavo/memory.h"
#include "kavo_host/address_space.h"
#include "kavo_host/boot.h"
#include "thread_record.h"

namespace ravix::kavo_host {

// Zero stands for "not asked yet". No real id is 0, since the low bits of an id start at 1.
constinit thread_local kavo_thread_t cached_thread_id = 0;

namespace {

// The host's C library needs far more stack than the DSP's, and keeps its thread-local data there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kStackAllowance = 1536 << 10;
#else
constexpr uint32_t kStackAllowance = 256 << 10;
#endif
constexpr uint32_t kGuardSize = 64 << 10;
constexpr uint32_t kStartUpStackSize = 1 << 20;
constexpr uint16_t kStartUpPriority = 192;

struct Registry {
  std::mutex mutex;
  std::unordered_map<kavo_thread_t, std::unique_ptr<Thread>> threads;

  Thread* find(kavo_thread_t id) {
    const auto found = threads.find(id);
    return found == threads.end() ? nullptr : found->second.get();
  }
};

// Set first thing in thread_main, or by current_thread() for a thread that was not created here.
constinit thread_local Thread* self = nullptr;

// The low 12 bits stay between 1 and 1023, so that they can index a table.
kavo_thread_t next_thread_id() {
  constexpr uint32_t kSlots = 1023;
  constexpr int kSlotBits = 12;
  static std::atomic<uint32_t> created = 0;
  // Relaxed is enough: the ids must differ, but they order nothing else. Counts 0 to 1022 give ids
  // 1 to 1023, and count 1023 gives 4097, which is 1 << 12 | 1.
  const uint32_t count = created.fetch_add(1, std::memory_order_relaxed);
  return (count / kSlots) << kSlotBits | (count % kSlots + 1);
}

bool is_priority(uint32_t priority) {
  return priority >= KAVO_PRIORITY_HIGHEST && priority <= KAVO_PRIORITY_LOWEST;
}

// A priority that the device lets the PD's threads have: none above its ceiling.
bool is_allowed(uint16_t priority) {
  // A smaller number is a higher priority: a ceiling of 100 lets 192 pass and refuses 99. A
  // ceiling that is itself no valid priority sets no limit.
  const uint32_t ceiling = settings().priority_ceiling;
  return is_priority(priority) && (!is_priority(ceiling) || priority >= ceiling);
}

// Replaces the stack that the creator offered by a guarded one that is large enough for the host.
// The stack for signals lies above it.
bool allocate_stack(Thread& thread) {
  // Added in 64 bits, so that a huge stack_size cannot wrap round to a small stack. Rounding down
  // to whole pages costs less than one page of the allowance.
  const uint64_t size =
      (uint64_t{thread.attr.stack_size} + kStackAllowance) & -uint64_t{KAVO_PAGE_SIZE};
  thread.stack_mapping = map_private(kGuardSize + size + kSignalStackSize);
  if (thread.stack_mapping == 0) return false;
  // The stack grows down towards the guard, so an overrun faults there instead of writing into a
  // neighbouring mapping.
  kavo_mem_mprotect(dsp_pointer(thread.stack_mapping), kGuardSize, KAVO_PERM_NONE);
  thread.attr.stack_addr = dsp_pointer(thread.stack_mapping + kGuardSize);
  thread.attr.stack_size = static_cast<uint32_t>(size);
  return true;
}

void* thread_main(void* record) {
  self = static_cast<Thread*>(record);
  pthread_setname_np(pthread_self(), self->attr.name);
  const FaultCatcher catcher(static_cast<char*>(self->attr.stack_addr) + self->attr.stack_size);
  // kavo_thread_exit jumps back here with 1, which skips the entry. A return and an exit thus both
  // go on to the clean-up below.
  if (setjmp(self->exit_point) == 0) self->entry(self->arg);
  release_thread_storage(*self);
  // Comes after the exit actions and destructors, which can run for long: once this is set, a join
  // has next to nothing left to wait for.
  self->ended.store(true, std::memory_order_release);
  return nullptr;
}

// The caller holds the registry's mutex, so nobody can look up the thread before pthread_create
// has stored its handle.
bool launch(Thread& thread) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, thread.attr.stack_addr, thread.attr.stack_size);
  const int error = pthread_create(&thread.handle, &attr, thread_main, &thread);
  pthread_attr_destroy(&attr);
  return error == 0;
}

// Applies `visit` to a thread's record. A thread's own is reached without the lock.
template <typename Visit>
int with_thread(kavo_thread_t id, Visit visit) {
  if (id == current_thread_id()) {
    visit(current_thread());
    return KAVO_EOK;
  }
  auto& registry = immortal<Registry>();
  const std::lock_guard lock(registry.mutex);
  Thread* thread = registry.find(id);
  if (!thread) return KAVO_ENOTHREAD;
  // Runs under the lock, which keeps a joiner from erasing the record meanwhile. `visit` must
  // therefore not take the registry's mutex itself.
  visit(*thread);
  return KAVO_EOK;
}

}  // namespace

Thread& current_thread() {
  if (!self) [[unlikely]] {
    // Lives as long as its thread. Its `entry` stays null, by which kavo_thread_exit tells it from
    // a created thread.
    static thread_local Thread adopted;
    adopted.id = next_thread_id();
    self = &adopted;
  }
  return *self;
}

void abandon_threads() {
  // Others hold the lock for a moment; a thread stopped by a crash may hold it for ever.
  constexpr auto kPatience = std::chrono::milliseconds(100);
  constexpr auto kPause = std::chrono::milliseconds(1);
  // One deadline for the lock and the joins together, so the waits do not add up thread by thread.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  const auto wait_for = [&](auto done) {
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPause);
    }
  };
  auto& registry = immortal<Registry>();
  std::unique_lock lock(registry.mutex, std::defer_lock);
  if (!wait_for([&] { return lock.try_lock(); })) return;
  std::vector<const Thread*> joins_under_way;
  for (const auto& [id, thread] : registry.threads) {
    // Claims the thread as a joiner would, so a later kavo_thread_join finds it taken and leaves
    // the detached handle alone.
    if (std::exchange(thread->being_joined, true)) {
      joins_under_way.push_back(thread.get());
    } else {
      pthread_detach(thread->handle);
    }
  }
  // The join of a thread that has ended comes back at once, and the host counts a thread as joined
  // only once it has.
  for (const Thread* thread : joins_under_way) {
    // A thread that still runs is not waited for, as its join may take for ever. The lock is still
    // held, so no joiner can erase a record that is read here.
    wait_for([&] {
      return !thread->ended.load(std::memory_order_acquire) ||
             thread->joined.load(std::memory_order_acquire);
    });
  }
}

int run(const std::function<int()>& entry) {
  kavo_thread_attr_t attr;
  kavo_thread_attr_init(&attr);
  kavo_thread_attr_set_name(&attr, "start-up");
  attr.stack_size = kStartUpStackSize;
  attr.priority = kStartUpPriority;

  std::function<int()> body = entry;
  // Stores the result where the join reads it, the same field that kavo_thread_exit sets. `body`
  // may live on this stack because run() joins before it returns.
  const auto start = [](void* arg) { self->status = (*static_cast<decltype(body)*>(arg))(); };
  kavo_thread_t id = 0;
  if (kavo_thread_create(&id, &attr, start, &body) != KAVO_EOK) {
    throw std::runtime_error("cannot create the start-up thread");
  }
  int status = 0;
  kavo_thread_join(id, &status);
  return status;
}

}  // namespace ravix::kavo_host

using namespace ravix::kavo_host;

void kavo_thread_attr_init(kavo_thread_attr_t* attr) {
  *attr = {.priority = KAVO_PRIORITY_LOWEST,
           .timetest_id = KAVO_TIMETEST_ID_DEFAULT,
           .bus_priority = KAVO_BUS_PRIORITY_DEFAULT};
}

void kavo_thread_attr_set_name(kavo_thread_attr_t* attr, const char* name) {
  std::snprintf(attr->name, sizeof(attr->name), "%s", name ? name : "");
}

int kavo_thread_attr_get(kavo_thread_t id, kavo_thread_attr_t* attr) {
  return with_thread(id, [&](const Thread& thread) {
    *attr = thread.attr;
    // kavo_thread_set_priority changes the atomic alone, so the copy in `attr` may be out of date.
    attr->priority = thread.priority.load(std::memory_order_relaxed);
  });
}

int kavo_thread_create(kavo_thread_t* id, const kavo_thread_attr_t* attr, void (*entry)(void*),
                       void* arg) {
  if (!id || !attr || !entry || !is_allowed(attr->priority)) return KAVO_EINVALID;
  auto thread = std::make_unique<Thread>();
  thread->attr = *attr;
  thread->attr.name[KAVO_THREAD_NAME_SIZE - 1] = '\0';
  thread->priority = attr->priority;
  thread->entry = entry;
  thread->arg = arg;
  if (!allocate_stack(*thread)) return KAVO_EMEM;

  auto& registry = immortal<Registry>();
  const std::lock_guard lock(registry.mutex);
  // Checked under the same lock as the insertion, so two creators cannot both take the last place.
  if (registry.threads.size() >= settings().max_threads) {
    unmap_containing(thread->stack_mapping);
    return KAVO_ELIMIT;
  }
  *id = thread->id = next_thread_id();
  if (!launch(*thread)) {
    unmap_containing(thread->stack_mapping);
    *id = 0;
    return KAVO_EMEM;
  }
  // The new thread may be running already. Whoever looks up its id waits for the lock until the
  // record is filed.
  const kavo_thread_t key = thread->id;
  registry.threads.emplace(key, std::move(thread));
  return KAVO_EOK;
}

int kavo_thread_join(kavo_thread_t id, int* status) {
  if (id == current_thread_id()) return KAVO_EINVALID;
  auto& registry = immortal<Registry>();
  std::unique_lock lock(registry.mutex);
  Thread* thread = registry.find(id);
  // The first joiner wins; a second one is told that there is no such thread.
  if (!thread || std::exchange(thread->being_joined, true)) return KAVO_ENOTHREAD;
  // The thread may need this lock before it can end, for instance to create another. The record
  // stays valid, because it is erased by the winning joiner alone.
  lock.unlock();

  pthread_join(thread->handle, nullptr);
  thread->joined.store(true, std::memory_order_release);
  if (status) *status = thread->status;
  unmap_containing(thread->stack_mapping);

  lock.lock();
  registry.threads.erase(id);
  return KAVO_EOK;
}

// Not pthread_exit: that unwinds, and the host's unwinder knows nothing of modules' frames.
void kavo_thread_exit(int status) {
  Thread& thread = current_thread();
  // A thread that was not created here never set an exit point to jump to.
  if (!thread.entry) pthread_exit(nullptr);
  thread.status = status;
  std::longjmp(thread.exit_point, 1);
}

void kavo_thread_stop() {
  // pause() returns after each handled signal, hence the loop.
  for (;;) pause();
}

int kavo_process_get_thread_count(uint32_t* count) {
  auto& registry = immortal<Registry>();
  const std::lock_guard lock(registry.mutex);
  *count = static_cast<uint32_t>(registry.threads.size());
  return KAVO_EOK;
}

kavo_thread_t kavo_thread_get_id() { return current_thread_id(); }

void kavo_thread_get_name(char* name, uint32_t size) {
  std::snprintf(name, size, "%s", current_thread().attr.name);
}

int kavo_thread_get_priority(kavo_thread_t id) {
  // Remains -1 if there is no such thread.
  int priority = -1;
  with_thread(id,
              [&](Thread& thread) { priority = thread.priority.load(std::memory_order_relaxed); });
  return priority;
}

int kavo_thread_set_priority(kavo_thread_t id, uint16_t priority) {
  if (!is_allowed(priority)) return KAVO_EINVALID;
  // Changes what Kavo reports; the host's scheduler is not told.
  return with_thread(
      id, [&](Thread& thread) { thread.priority.store(priority, std::memory_order_relaxed); });
}
