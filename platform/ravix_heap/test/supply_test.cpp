// Growth, the collectors and the loader's pages against a lender that the test controls: the orders
// of events and the failures that a real application does not bring about on demand.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "heaps/start.h"
#include "kavo_host/address_space.h"
#include "kavo_host/cache.h"
#include "ravix_heap/collectors.h"
#include "ravix_heap/llc_heap.h"
#include "ravix_heap/pages.h"
#include "supply/collector.h"
#include "supply/loader_pages.h"
#include "supply/loans.h"
#include "supply/page_range.h"
#include "supply/pool_pages.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace ravix::hprt {
namespace {

using test::eventually;
using testing::ElementsAre;
using testing::FieldsAre;

// Lends each extent right behind the one before.
class Lender {
 public:
  struct Request {
    int32_t heap_id;
    uint32_t ion_flags;
    uint32_t flags;
    int64_t length;
  };

  int lend(const Request& request, uint64_t* iova) {
    if (before_lending) before_lending();
    const std::scoped_lock lock(mutex_);
    requests_.push_back(request);
    if (lend_code) return lend_code;
    const uint64_t size = align_up<uint64_t>(request.length, kPageSize);
    *iova = lend_at.exchange(0);
    if (*iova == 0) *iova = std::exchange(next_, next_ + size);
    loans_.try_emplace(*iova, size);  // a repeat leaves the books as they were
    return OMN_SUCCESS;
  }

  int take_back(uint64_t iova, uint64_t length) {
    if (return_code) return return_code;
    {
      const std::scoped_lock lock(mutex_);
      EXPECT_EQ(loans_[iova], align_up<uint64_t>(length, kPageSize));
      loans_.erase(iova);
    }
    if (after_taking_back) after_taking_back(iova);
    return OMN_SUCCESS;
  }

  std::vector<Request> requests() {
    const std::scoped_lock lock(mutex_);
    return requests_;
  }

  size_t loans() {
    const std::scoped_lock lock(mutex_);
    return loans_.size();
  }

  // The address of the loan that holds the page at `iova`, or 0.
  uint64_t loan_holding(uint64_t iova) {
    const std::scoped_lock lock(mutex_);
    auto loan = loans_.upper_bound(iova);
    if (loan == loans_.begin()) return 0;
    --loan;
    return iova - loan->first < loan->second ? loan->first : 0;
  }

  std::function<void()> before_lending;
  // Runs before the answer to a return.
  std::function<void(uint64_t iova)> after_taking_back;
  std::atomic<uint64_t> lend_at;  // the next loan's address, unless 0
  // What each step answers in place of doing its work.
  std::atomic<int> lend_code, return_code, map_code, pool_add_code, pool_remove_code;
  std::atomic<bool> exiting, lends_stacks;

 private:
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::map<uint64_t, uint64_t> loans_;
  uint64_t next_ = make_iova(chip::kAppsMemory.address, 0x21);
};

// The collectors outlive the tests.
Lender& lender = *new Lender();

}  // namespace

extern "C" {
int __wrap_apps_mem_request_map64(int32_t heap_id, uint32_t ion_flags, uint32_t flags, uint64_t,
                                  int64_t length, uint64_t*, uint64_t* iova) {
  return lender.lend({heap_id, ion_flags, flags, length}, iova);
}

int __wrap_apps_mem_request_unmap64(uint64_t iova, int64_t length) {
  return lender.take_back(iova, length);
}

int __wrap__ZN5ravix19ravix_mmap_validateEimmmjjjPm(int, uint64_t iova, uint64_t, uint64_t size,
                                                    uint32_t, uint32_t, uint32_t perm,
                                                    uint64_t* address) {
  if (!lender.map_code) *address = kavo_host::map_physical({iova, size}, perm);
  return lender.map_code;
}

// The PD lets go of a section's mapping once its loan has gone back.
int __wrap__ZN5ravix15ravix_munmap_vaEimm(int, uint64_t address, uint64_t) {
  return kavo_host::unmap_containing(static_cast<uint32_t>(address)) ? OMN_SUCCESS
                                                                     : OMN_ERR_NOMAPPING;
}

int __wrap__ZN5ravix20ravix_add_pages_poolEmm(uint64_t iova, uint64_t length) {
  if (lender.pool_add_code) return lender.pool_add_code;
  return kavo_host::pool_add_pages({iova, length});
}

int __wrap__ZN5ravix23ravix_remove_pages_poolEmmj(uint64_t physical, uint64_t length,
                                                  uint32_t stream_id) {
  if (lender.pool_remove_code) return lender.pool_remove_code;
  return kavo_host::pool_remove_pages({make_iova(physical, stream_id), length});
}

bool __wrap__ZN5ravix18is_process_exitingEi(int) { return lender.exiting; }
bool __wrap__ZN5ravix30ravix_is_tstack_flag_supportedEv() { return lender.lends_stacks; }
}

namespace {

constexpr uint32_t kLarge = 4 * kMiB;  // more than any heap starts with

bool all_returned() {
  return eventually([] { return lender.loans() == 0; });
}

uint64_t queued_bytes(mem_heap_desc& desc) {
  ScopedLock lock(desc.lock);
  return desc.collector.queued_bytes;
}

// Takes all of the framework heap until its scope ends.
std::vector<RpcPtr<void>> exhaust_framework_heap() {
  std::vector<RpcPtr<void>> blocks;
  for (uint32_t size = 256 * kKiB; size > 0; size /= 2) {
    while (void* block = rpc_malloc(size)) blocks.emplace_back(block);
  }
  return blocks;
}

// The heaps, their collectors and the lender's books last as long as the process, and every test
// expects them as a PD starts. So each test's body runs in a process of its own, also when the
// program runs whole: it passes when that process ends with 0. The new process runs the test again
// from its start, so a test holds nothing but such bodies and death tests.
void in_fresh_pd(void (*body)()) {
  // Only what that process writes to stderr reaches the report of its failure.
  const auto run = [body] {
    testing::TestPartResultArray results;
    {
      const testing::ScopedFakeTestPartResultReporter intercept(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
      body();
    }
    bool failed = false;
    for (int i = 0; i < results.size(); ++i) {
      const testing::TestPartResult& result = results.GetTestPartResult(i);
      if (!result.failed()) continue;
      failed = true;
      fprintf(stderr, "%s:%d: %s\n", result.file_name(), result.line_number(), result.message());
    }
    _exit(failed ? 1 : 0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(Loans, EachHeapAsksForItsOwnKindOfMemory) {
  in_fresh_pd([] {
    kavo_malloc(kLarge);
    lender.lends_stacks = true;
    kavo_malloc(kLarge);
    userHeap_malloc(kLarge);
    calloc_llc(1, 1);
    EXPECT_FALSE(mapping_failed(ravix_sys_mmap(0, 10)));
    EXPECT_THAT(lender.requests(), ElementsAre(FieldsAre(0, 0xa0000000, 0x1000, 5 * kMiB),
                                               FieldsAre(0, 0xa0000000, 0x9000, 5 * kMiB),
                                               FieldsAre(0, 0xa0000000, 0x1000, 5 * kMiB),
                                               FieldsAre(0, 0xa0000000, 0x3000, 2 * kMiB),
                                               FieldsAre(0, 0xa0000000, 0x1000, 10)));
  });
}

TEST(Loans, OneThatCannotBeUsedGoesStraightBack) {
  in_fresh_pd([] {
    test::LogCapture log;
    lender.map_code = lender.pool_add_code = OMN_ERR_ROOTPD;
    EXPECT_EQ(userHeap_malloc(kLarge), nullptr);
    EXPECT_EQ(malloc_llc(8), nullptr);
    EXPECT_EQ(ravix_sys_mmap(0, 10), kNoMapping);
    EXPECT_EQ(lender.requests().size(), 3u);
    EXPECT_EQ(lender.loans(), 0u);
    EXPECT_TRUE(log.contains("userHeap_malloc: grow_heap failed with 0x80000465"));
    EXPECT_TRUE(log.contains("INIT_HEAP_LLC failed"));
    EXPECT_EQ(uHeap.claimed_slots, 0);

    lender.map_code = lender.pool_add_code = 0;
    {
      const auto blocks = exhaust_framework_heap();
      EXPECT_EQ(malloc_llc(8), nullptr);
      EXPECT_EQ(ravix_sys_mmap(0, 10), kNoMapping);
      EXPECT_EQ(lender.loans(), 0u);
    }
    EXPECT_NE(malloc_llc(8), nullptr);
  });
}

TEST(Loans, PagesCanBeLentAgainBeforeTheAnswerToTheirReturnArrives) {
  in_fresh_pd([] {
    void* block = userHeap_malloc(kLarge);
    std::atomic<bool> relent = false, served = false;
    lender.after_taking_back = [&](uint64_t iova) {
      if (relent.exchange(true)) return;
      lender.lend_at = iova;
      {
        const test::KavoThread borrower([] { EXPECT_NE(kavo_malloc(kLarge), nullptr); });
      }
      served = true;
    };
    userHeap_free(block);
    EXPECT_TRUE(eventually([&] { return served.load(); }));
    EXPECT_EQ(lender.lend_at, 0u);
  });
}

// The application would take the held loan back in its place, and the heap would lose its pages.
// Also when the refusal is for want of a record, which an application cannot bring about.
TEST(Loans, OneThatStartsWhereAHeldLoanDoesIsNotAskedBack) {
  in_fresh_pd([] {
    auto* block = static_cast<std::byte*>(userHeap_malloc(kLarge));
    const Physical page = Physical::behind(reinterpret_cast<uintptr_t>(block));
    const uint64_t held = lender.loan_holding(page.iova());
    ASSERT_NE(held, 0u);
    for (const bool room : {true, false}) {
      lender.lend_at = held;
      {
        const auto blocks = room ? std::vector<RpcPtr<void>>{} : exhaust_framework_heap();
        EXPECT_EQ(ravix_sys_mmap(0, 10), kNoMapping);
      }
      EXPECT_EQ(lender.loan_holding(page.iova()), held);
      memset(block, 0x5a, kLarge);  // still mapped
    }
    userHeap_free(block);
  });
}

TEST(Growth, AnLlcBlockMovesToANewSectionAndIsFreedByASizeOfZero) {
  in_fresh_pd([] {
    auto* text = static_cast<char*>(calloc_llc(2, 4));
    // No amount of growth could meet these, so none is tried.
    EXPECT_EQ(calloc_llc(0x10000, 0x10001), nullptr);
    EXPECT_EQ(memalign_llc(0x80000000, 8), nullptr);
    text = static_cast<char*>(realloc_llc(strcpy(text, "cached"), kLarge));
    EXPECT_STREQ(text, "cached");
    EXPECT_EQ(realloc_llc(text, 0), nullptr);
    EXPECT_TRUE(eventually([] { return lender.loans() == 1; }));
    EXPECT_EQ(lender.requests().size(), 2u);
  });
}

TEST(Growth, ASectionOnItsWayHoldsItsSlotAgainstReuse) {
  in_fresh_pd([] {
    // All slots but one are taken, and a released section is queued.
    const uint32_t crumbs = kavo_host::map_private(253 * 32);
    for (uint32_t slot = 0; slot < 253; ++slot) ASSERT_EQ(add_user_heap(crumbs + slot * 32, 32), 0);
    hprt_set_recycle_thresholds(&uHeap.engine, 0, 32 * kMiB);
    ASSERT_EQ(add_gc_node(uHeap, ravix_sys_mmap2(0, 2 * kLarge), 2 * kLarge, PageType::HeapSection),
              0);

    test::LogCapture log;
    lender.before_lending = [] {
      test::race(1, [](int) { EXPECT_EQ(userHeap_malloc(kLarge), nullptr); });
    };
    EXPECT_NE(userHeap_malloc(3 * kLarge), nullptr);
    EXPECT_TRUE(log.contains("grow_heap failed with 0x8000042f"));
    EXPECT_EQ(uHeap.added_sections, 254);
    EXPECT_EQ(uHeap.engine.allocations_in_progress, 0u);
  });
}

TEST(Growth, WaitingForOtherThreadsUsesUpNoAttempts) {
  in_fresh_pd([] {
    ASSERT_TRUE(heaps_started("WaitingForOtherThreadsUsesUpNoAttempts"));
    uHeap.grow_in_progress = true;
    void* block = nullptr;
    {
      const test::KavoThread waiter([&] { block = userHeap_malloc(kLarge); });
      // Each of its attempts reaches the engine's hook, and each turn that ends brings another.
      static std::atomic<int> attempts;
      mem_allocator_failed_hook = [](mem_heap_type*, uint32_t) { ++attempts; };
      const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
      while (attempts < 300 && std::chrono::steady_clock::now() < deadline) {
        kavo_cond_broadcast(&uHeap.grow_finished);
      }
      EXPECT_GE(attempts, 300);
      EXPECT_EQ(lender.loans(), 0u);

      ScopedLock lock(uHeap.grow_mutex);
      uHeap.grow_in_progress = false;
      kavo_cond_broadcast(&uHeap.grow_finished);
    }
    EXPECT_NE(block, nullptr);
  });
}

// A block on a section of its own, with the collectors stopped.
void* block_after_stop() {
  void* block = userHeap_malloc(kLarge);
  mem_gc_thread_disable();
  return block;
}

TEST(CollectorDeathTest, OnceItIsStoppedMemoryMovesOnlyWhileThePdExits) {
  EXPECT_DEATH((block_after_stop(), userHeap_malloc(kLarge)), "cause 0");
  EXPECT_DEATH(userHeap_free(block_after_stop()), "cause 0");
  in_fresh_pd([] {
    void* block = block_after_stop();
    test::LogCapture log;
    lender.exiting = true;
    EXPECT_EQ(userHeap_malloc(kLarge), nullptr);
    EXPECT_TRUE(log.contains("attempts to grow heap maxed out to 255"));
    userHeap_free(block);
    EXPECT_EQ(lender.loans(), 1u);
  });
}

TEST(Collector, WorksAgainAfterEveryRestart) {
  in_fresh_pd([] {
    EXPECT_EQ(gc_thread_dl_enable(), OMN_ERR_NOTREADY);
    for (int round = 0; round < 20; ++round) {
      userHeap_free(userHeap_malloc(kLarge));
      ravix_sys_munmap(ravix_sys_mmap(0, 10), 10);
      ASSERT_TRUE(all_returned());
      mem_gc_thread_disable();
      gc_thread_dl_disable();
      EXPECT_EQ(gc_thread_enable(), 0);
      EXPECT_EQ(gc_thread_enable(), 0);
      EXPECT_EQ(gc_thread_dl_enable(), 0);
    }
  });
}

TEST(Collector, ARefusedLoanEndsBorrowingAheadUntilTheNextWakeUp) {
  in_fresh_pd([] {
    userHeap_malloc(kLarge);
    lender.lend_code = OMN_ERR_NOMEMORY;
    hprt_set_recycle_thresholds(&uHeap.engine, 2 * kMiB, 8 * kMiB);
    ask_for_map_ahead(uHeap);
    ASSERT_TRUE(eventually([] { return lender.requests().size() > 1; }));
    gc_thread_disable(uHeap);
    EXPECT_LE(lender.requests().size(), 4u);

    lender.lend_code = 0;
    EXPECT_EQ(gc_thread_enable(), 0);
    EXPECT_TRUE(eventually([] { return queued_bytes(uHeap) == 2 * kMiB; }));
  });
}

TEST(LoaderPages, AMappingIsAChildOfJustTheLoansThatItTouches) {
  in_fresh_pd([] {
    test::LogCapture log;
    // A neighbour that ends where the mapping begins, then three loans for it to span. The middle
    // one ends a page before the mapping's last.
    const uint32_t neighbour = ravix_sys_mmap(0, kPageSize);
    for (const uint32_t pages : {1, 2, 1}) ASSERT_EQ(mem_pool_grow(pages * kPageSize), 0);
    const uint32_t spanning = ravix_sys_mmap(0, 4 * kPageSize);
    EXPECT_EQ(lender.loans(), 4u);
    EXPECT_EQ(log.count("added to parent page"), 4u);

    EXPECT_EQ(ravix_sys_munmap(neighbour, kPageSize), 0);
    EXPECT_TRUE(eventually([] { return lender.loans() == 3; }));
    EXPECT_EQ(ravix_sys_munmap(spanning, 4 * kPageSize), 0);
    EXPECT_EQ(lender.loans(), 0u) << "no collector is needed for a mapping that spans loans";
  });
}

TEST(LoaderPages, ALoanGoesBackWithTheLastOfItsMappings) {
  in_fresh_pd([] {
    ASSERT_EQ(mem_pool_grow(2 * kPageSize), 0);
    const uint32_t first = ravix_sys_mmap(0, 1);
    const uint32_t second = ravix_sys_mmap(0, 1);
    EXPECT_EQ(__ravix_sys_munmap(first, 1), 0);
    EXPECT_EQ(lender.loans(), 1u);
    EXPECT_EQ(ravix_sys_munmap(second, 1), 0);
    EXPECT_TRUE(all_returned());
  });
}

TEST(LoaderPages, AnUnmappingInvalidatesItsRangeOrFromAMebibyteOnFlushesTheWholeCache) {
  in_fresh_pd([] {
    const uint32_t small = ravix_sys_mmap(0, kMiB - 1);
    const uint32_t large = ravix_sys_mmap(0, kMiB);
    static std::vector<kavo_host::CacheCall> calls;
    kavo_host::observe_cache_calls([](const kavo_host::CacheCall& call) {
      // The others are the debug ring's.
      if (call.operation == 1 || call.operation == 4) calls.push_back(call);
      return 0;
    });
    EXPECT_EQ(__ravix_sys_munmap(small, kMiB - 1), 0);
    EXPECT_EQ(__ravix_sys_munmap(large, kMiB), 0);
    kavo_host::observe_cache_calls(nullptr);
    EXPECT_THAT(calls, ElementsAre(FieldsAre(small, kMiB - 1, 1, 0), FieldsAre(0, 0, 4, 0)));
  });
}

TEST(LoaderPages, AnAddressThatWasNotLentIsRefusedEvenBeforeTheFirstMapping) {
  in_fresh_pd([] {
    EXPECT_EQ(ravix_sys_munmap(kPageSize, 1), OMN_ERR_NOPHYSICAL);
    EXPECT_EQ(__ravix_sys_munmap2(kPageSize, 1, 0), OMN_ERR_NOPHYSICAL);
    EXPECT_EQ(ravix_sys_munmap(dsp_address(rpc_malloc(1)), 1), OMN_ERR_BADSTREAM);
    EXPECT_FALSE(dl_heap.start.is_open());
  });
}

TEST(LoaderPagesDeathTest, ALoanThatCannotGoBackStopsThePdUnlessItExits) {
  EXPECT_DEATH((lender.return_code = OMN_ERR_FAILED, __ravix_sys_munmap(ravix_sys_mmap(0, 1), 1)),
               "cause 0");
  EXPECT_DEATH(
      (lender.pool_remove_code = OMN_ERR_FAILED, __ravix_sys_munmap(ravix_sys_mmap(0, 1), 1)),
      "cause 0");
  in_fresh_pd([] {
    const uint32_t address = ravix_sys_mmap(0, 1);
    lender.pool_remove_code = OMN_ERR_FAILED;
    lender.exiting = true;
    EXPECT_EQ(__ravix_sys_munmap(address, 1), 1);
    EXPECT_EQ(lender.loans(), 1u) << "the pool may still hand its pages out";
  });
}

}  // namespace
}  // namespace ravix::hprt
