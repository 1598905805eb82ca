/*
 * Checks threads, their storage and the primitives they wait on, mostly by letting real threads
 * race and then looking at what they left behind. Results are read after the threads have
 * finished, and counts of mappings taken before and after show whether stacks and blocks were
 * given back. The futex test comes last because it cancels waits for the whole process, and a
 * cancellable wait that began later would not sleep.
 */
#include "kavo/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "dsp_ptr.h"
#include "kavo/module_storage.h"
#include "kavo/sync.h"
#include "kavo/system.h"
#include "kavo_host/address_space.h"
#include "kavo_host/boot.h"
#include "support/kavo_threads.h"

namespace ravix {
namespace {

using test::KavoThread;

TEST(Thread, RunsOnTheLowStackThatItReportsAndLeavesNothingAfterTheJoin) {
  const size_t mappings = kavo_host::mapping_count();
  kavo_thread_attr_t attr;
  kavo_thread_attr_init(&attr);
  kavo_thread_attr_set_name(&attr, "a name that is too long");
  attr.priority = 64;
  const auto body = [](void*) {
    kavo_thread_attr_t own;
    ASSERT_EQ(kavo_thread_attr_get(kavo_thread_get_id(), &own), KAVO_EOK);
    // The field holds 15 characters and the terminator, so the name is cut after "is ".
    EXPECT_STREQ(own.name, "a name that is ");
    EXPECT_EQ(own.priority, 64);
    // Unsigned, so a frame below the stack's start wraps to a large number: one comparison checks
    // both ends.
    EXPECT_LT(dsp_address(__builtin_frame_address(0)) - dsp_address(own.stack_addr),
              own.stack_size);
    kavo_thread_exit(42);
  };

  kavo_thread_t id = 0;
  int status = 0;
  ASSERT_EQ(kavo_thread_create(&id, &attr, body, nullptr), KAVO_EOK);
  EXPECT_EQ(kavo_thread_join(id, &status), KAVO_EOK);
  EXPECT_EQ(status, 42);
  // The first join erased the record, so the id is unknown now.
  EXPECT_EQ(kavo_thread_join(id, &status), 30);
  EXPECT_EQ(kavo_host::mapping_count(), mappings);
}

TEST(Thread, IdsAreNotReusedAndKeepSmallLowBits) {
  std::set<kavo_thread_t> ids;
  // More than the 1023 values of the low bits, so the numbering starts them again at 1 and must
  // differ in the upper bits.
  for (int count = 0; count < 1100; ++count) {
    const kavo_thread_t id = KavoThread([] {}).id();
    ASSERT_TRUE(id != 0 && (id & 0xfff) <= 1023 && ids.insert(id).second) << id;
  }
}

TEST(Thread, StorageIsPerThreadAndOutlivesTheExitActions) {
  static std::string order;
  order.clear();
  static constexpr char kImage[16] = "abc";
  // Two bytes of data in a block of 16: the 'c' lies beyond data_end and must read as zero, which
  // makes the block "ab".
  const kavo_tls_info_t module{1, kImage, kImage + 2, kImage + sizeof(kImage)};
  int key = -1;
  ASSERT_EQ(kavo_tls_create_key(&key, [](void* text) { order += static_cast<char*>(text); }),
            KAVO_EOK);
  kavo_tls_set_specific(key, "main");

  KavoThread([&] {
    EXPECT_EQ(kavo_tls_get_specific(key), nullptr);
    kavo_tls_set_specific(key, " key");
    auto* block = static_cast<char*>(kavo_thread_get_tls_base(&module));
    block[0] = 'X';
    // The action gets the block itself, so it must run before the block is freed. It adds "Xb",
    // and the key's destructor follows with " key".
    kavo_host::at_thread_exit([](void* text) { order += static_cast<char*>(text); }, block);
  });
  EXPECT_EQ(order, "Xb key");
  EXPECT_STREQ(static_cast<char*>(kavo_thread_get_tls_base(&module)), "ab");

  kavo_tls_delete_key(key);
  // The slot may be the one just deleted, where this thread's "main" still lies. It was stored
  // under an older generation, say 1 where the new key has 3, and so reads as null.
  ASSERT_EQ(kavo_tls_create_key(&key, nullptr), KAVO_EOK);
  EXPECT_EQ(kavo_tls_get_specific(key), nullptr);
  kavo_tls_delete_key(key);
  // The test's own thread lives on into the other tests.
  kavo_release_module_tls(module.module_id);
}

TEST(Thread, AReloadedModuleGetsAFreshBlockInPlaceOfItsOldOne) {
  static constexpr char kImages[2][4] = {"abc", "xyz"};
  const auto block_of = [](uint32_t id, const char* image) {
    const kavo_tls_info_t module{id, image, image + 4, image + 4};
    return static_cast<char*>(kavo_thread_get_tls_base(&module));
  };
  block_of(1, kImages[0])[0] = 'A';
  // Marks both blocks, so that a block kept can be told from one freshly copied.
  block_of(2, kImages[1])[0] = 'X';
  const size_t mappings = kavo_host::mapping_count();

  kavo_release_module_tls(2);
  // Module 3 must see the plain image and not the 'X' written for module 2. One block went and one
  // came, so the number of mappings is unchanged.
  EXPECT_STREQ(block_of(3, kImages[1]), "xyz");
  EXPECT_STREQ(block_of(1, kImages[0]), "Abc");
  EXPECT_EQ(kavo_host::mapping_count(), mappings);
  for (const uint32_t module : {1, 3}) kavo_release_module_tls(module);
}

TEST(Sync, MutexesAndSemaphoresExclude) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  kavo_mutex_t mutex{};
  kavo_sem_t sem;
  kavo_sem_init(&sem);
  int under_mutex = 0;
  int under_sem = 0;
  test::race(kThreads, [&](int) {
    for (int round = 0; round < kRounds; ++round) {
      kavo_rmutex_lock(&mutex);
      kavo_rmutex_lock(&mutex);
      kavo_rmutex_unlock(&mutex);
      // Locked twice and unlocked once, the mutex must still be held here. The counters are plain
      // integers, so a failure to exclude would show as lost increments.
      ++under_mutex;
      kavo_rmutex_unlock(&mutex);
      kavo_sem_down(&sem);
      ++under_sem;
      kavo_sem_up(&sem);
    }
  });
  EXPECT_EQ(under_mutex, kThreads * kRounds);
  EXPECT_EQ(under_sem, kThreads * kRounds);
  // Every down was matched by an up, so the count is back at 1: one attempt succeeds and the next
  // fails.
  EXPECT_EQ(kavo_sem_try_down(&sem), KAVO_EOK);
  EXPECT_NE(kavo_sem_try_down(&sem), KAVO_EOK);
}

TEST(Sync, AConditionPassesATurnAround) {
  constexpr int kThreads = 3;
  kavo_mutex_t mutex{};
  kavo_cond_t cond{};
  int turn = 0;
  test::race(kThreads, [&](int index) {
    for (int round = 0; round < 200; ++round) {
      kavo_mutex_lock(&mutex);
      while (turn % kThreads != index) kavo_cond_wait(&cond, &mutex);
      ++turn;
      // All threads wait on the same condition, and a wake-up for one alone might reach a thread
      // whose turn it is not.
      kavo_cond_broadcast(&cond);
      kavo_mutex_unlock(&mutex);
    }
  });
  EXPECT_EQ(turn, 600);
}

TEST(Sync, SignalsAreStickyAndMayBeFreedByTheirWaiter) {
  for (int round = 0; round < 100; ++round) {
    auto signal = std::make_unique<kavo_signal_t>();
    const KavoThread setter([raw = signal.get()] { kavo_signal_set(raw, 0b110); });
    // Any bit of 0b011 will do, and bit 1 is set. The result is the whole word 0b110, not just the
    // bits waited for.
    EXPECT_EQ(kavo_signal_wait(signal.get(), 0b011, KAVO_SIGNAL_WAIT_ANY), 0b110u);
    uint32_t found = 0;
    // Bit 0 is never set, so waiting for both bits runs out at once. The word is still 0b110: the
    // earlier wait did not clear it.
    EXPECT_EQ(kavo_signal_wait_timed(signal.get(), 0b011, KAVO_SIGNAL_WAIT_ALL, &found, 0), 47);
    EXPECT_EQ(found, 0b110u);
    // The setter may still be on its way out of kavo_signal_set, which must no longer touch the
    // signal once the waiter can see the bits.
    signal.reset();
  }
}

// A word that changes and at once changes back has changed: a wait that saw it change ends well,
// however the word reads by the time the wait leaves.
void expect_a_flip_to_end_every_wait() {
  constexpr int kWaits = 200'000;
  constexpr uint64_t kLongest = UINT32_MAX - 1;
  std::atomic<uint32_t> word = 0;
  std::atomic<bool> waiting = true;
  int misread = 0;
  {
    const KavoThread waiter([&] {
      for (int wait = 0; wait < kWaits; ++wait) {
        // Takes turns between the wait with a time limit and the one without.
        const int code = wait % 2 ? kavo_futex_wait_cancellable(&word, 0)
                                  : kavo_futex_wait_cancellable_timed(&word, 0, kLongest);
        misread += code != KAVO_EOK;
      }
      waiting = false;
    });
    // Goes on until the waiter has finished its rounds, so a wait that sleeps always has another
    // flip to come. By then `misread` is final.
    while (waiting) {
      for (const uint32_t value : {1u, 0u}) {
        word = value;
        kavo_futex_wake(&word, KAVO_FUTEX_WAKE_ALL);
      }
    }
  }
  EXPECT_EQ(misread, 0);
}

TEST(Sync, AFutexWaitEndsOnlyByAChangeOrByTheExitAndTheDebuggerWaitByTheExit) {
  // Before the exit, which no later wait in this process would outlast.
  expect_a_flip_to_end_every_wait();

  constexpr uint64_t kLongest = UINT32_MAX - 1;
  std::atomic<uint32_t> word = 0;
  // The word is 0 and not 1, so these two return at once without sleeping.
  EXPECT_EQ(kavo_futex_wait(&word, 1), KAVO_EOK);
  EXPECT_EQ(kavo_futex_wait_cancellable_timed(&word, 1, kLongest), KAVO_EOK);
  EXPECT_EQ(kavo_futex_wait_cancellable_timed(&word, 0, 1000), KAVO_ETIMEDOUT);
  // This wait cannot be cancelled: it must outlast the exit below and end when the word becomes 1.
  const KavoThread plain([&] {
    kavo_futex_wait(&word, 0);
    EXPECT_EQ(word, 1u);
  });
  {
    const KavoThread cancelled(
        [&] { EXPECT_EQ(kavo_futex_wait_cancellable(&word, 0), KAVO_ECANCEL); });
    const KavoThread timed(
        [&] { EXPECT_EQ(kavo_futex_wait_cancellable_timed(&word, 0, kLongest), KAVO_ECANCEL); });
    const KavoThread debugger_wait(
        [] { EXPECT_EQ(ptrace(KAVO_PTRACE_ATTACH, 0, nullptr, nullptr), -1); });
    while (kavo_futex_wake(&word, KAVO_FUTEX_WAKE_ALL) == 0) continue;
    // By now a sleeper has been woken with the word unchanged, which must not end its wait. The
    // cancellation is what ends the three waits of this block.
    kavo_host::cancel_waits();
  }
  // A wait that begins after the exit does not sleep.
  EXPECT_EQ(kavo_futex_wait_cancellable_timed(&word, 0, kLongest), KAVO_ECANCEL);
  // Lets the plain wait end at last; without this its thread would never finish.
  word = 1;
  kavo_futex_wake(&word, KAVO_FUTEX_WAKE_ALL);
}

}  // namespace
}  // namespace ravix
