// The PD's heaps as their entry points show them. Nothing here needs a heap to grow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ZAL/mem.h"
#include "base/heap.h"
#include "engine/walk.h"
#include "heaps/start.h"
#include "kavo_host/boot.h"
#include "ravix_heap/collectors.h"
#include "ravix_heap/user_heap.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"

extern "C" void* __wrap_malloc(size_t size);

namespace ravix::hprt {
namespace {

// The subtraction is unsigned, so an address below the section wraps to a huge number and one
// comparison checks both ends. Only the first section counts, which is enough as long as no heap
// grows.
bool holds(const mem_heap_type& heap, const void* block) {
  return dsp_address(block) - heap.sections[0].start_addr < heap.sections[0].size;
}

// Odd and even threads enter through different heaps, so whichever comes first has to build the
// others too. The region is split from its end: the last 512 KiB are the general heap, the 512 KiB
// before them the framework heap, and the user heap has all the rest.
TEST(PdHeaps, TheFirstAllocationOfAnyThreadBuildsAllThree) {
  test::race(8, [](int thread) {
    void* block = thread % 2 ? rpc_malloc(8) : userHeap_malloc(8);
    EXPECT_TRUE(holds(thread % 2 ? rpcHeap : uHeap.engine, block));
  });
  HeapPointers heaps;
  get_heap_ptr(&heaps);
  const uint32_t start = dsp_address(heaps.user->first_block);
  const uint32_t size = kavo_host::settings().initial_heap_size;
  EXPECT_EQ(heaps.user->total_bytes, size - kMiB);
  EXPECT_EQ(dsp_address(heaps.framework->first_block), start + size - kMiB);
  EXPECT_EQ(dsp_address(heaps.general->first_block), start + size - 512 * kKiB);
  EXPECT_EQ(heaps.general->total_bytes, 512 * kKiB);

  // The collector's stack is the shell's own plain malloc.
  EXPECT_TRUE(holds(*heaps.general, uHeap.collector.stack));
  void* block = kavo_malloc(8);
  EXPECT_TRUE(holds(*heaps.general, block));
  // The general heap serves both families of calls, so this one can free what kavo_malloc gave.
  rpc_stack_free(block);
}

// Each death test has a process of its own, whose heaps have not started.
TEST(PdHeapsDeathTest, WithoutARegionEveryCallFailsAndNoneWaits) {
  // GoogleTest runs suites whose names end in DeathTest before the others, so the name matters:
  // the heaps must not have started when this begins. The race ends only if no thread goes on
  // waiting for a start that has failed.
  const auto start_without_region = [] {
    sys_sbrk(1);
    test::race(4, [](int) { EXPECT_EQ(userHeap_malloc(8), nullptr); });
    rpc_free(nullptr);
    EXPECT_EQ(gc_thread_enable(), OMN_ERR_NOTREADY);
    for (const char* line : {"Err 0x8000041d: mem_alloc_init failed (mem_heap_init 1)",
                             "INIT_HEAP failed, ret NULL", "INIT_HEAP_NORETURN failed, ret NULL"}) {
      EXPECT_THAT(test::debug_ring_text(), testing::HasSubstr(line));
    }
    // A failed expectation in the child process does not reach the parent, so the exit code
    // carries it: 0 means that none failed.
    _exit(testing::Test::HasFailure());
  };
  EXPECT_EXIT(start_without_region(), testing::ExitedWithCode(0), "");
}

TEST(PdHeaps, BadRequestsGetNullAndAWarningWithoutGrowth) {
  void* kept = userHeap_malloc(24);
  // Taken after `kept` is allocated, so that the last line shows that no request changed the heap,
  // not even the refused reallocation.
  const uint32_t used = mem_heap_used(&uHeap.engine);
  // Some numbers are chosen to wrap. 0x80000001 prints as a negative number that begins with -2.
  // 2^32 + 8 would be a good request for 8 bytes if it were cut to 32 bits before the check.
  // 0x10000 * 0x10001 wraps to 0x10000, while 0x10000 * 0xffff = 0xffff0000 fits 32 bits but no
  // heap.
  const struct {
    std::function<void*()> request;
    const char* line;
  } cases[] = {
      {[] { return __wrap_malloc(0); }, "Warning __wrap_malloc: malloc for size 0"},
      {[] { return userHeap_malloc(0x80000001); }, "Warning userHeap_malloc: malloc for size -2"},
      {[] { return rpc_malloc((size_t{1} << 32) + 8); }, "Warning rpc_malloc: malloc for size"},
      {[] { return rpc_calloc(0, 8); }, "Warning rpc_calloc: calloc for num_elem 0, elem_size 8"},
      {[&] { return userHeap_realloc(kept, 0); }, "Warning userHeap_realloc: realloc for size 0"},
      {[] { return userHeap_memalign(24, 100); }, "memalign for block size 24, size 100"},
      // These pass as requests, but no amount of growth could meet them.
      {[] { return userHeap_calloc(0x10000, 0x10001); }, "userHeap_calloc: calloc for num_elem"},
      {[] { return userHeap_memalign(0x80000000, 8); }, "userHeap_memalign: memalign for block"},
      {[] { return rpc_stack_calloc(0x10000, 0xffff); }, "rpc_stack_calloc: calloc for num_elem"},
  };
  for (const auto& each : cases) {
    test::LogCapture log;
    EXPECT_EQ(each.request(), nullptr) << each.line;
    EXPECT_TRUE(log.contains(each.line)) << each.line;
    EXPECT_FALSE(log.contains("grow_heap"));
    EXPECT_THAT(test::debug_ring_text(), testing::HasSubstr(each.line));
  }
  EXPECT_EQ(mem_heap_used(&uHeap.engine), used);
}

// The framework heap has 512 KiB, so 400 and 200 do not fit together, and 600 would not fit even
// if it were empty. The failed reallocation leaves the old block in place, which is why it is
// still freed at the end.
TEST(PdHeaps, AFullFrameworkHeapGivesNullQuietly) {
  void* most = rpc_malloc(400 * kKiB);
  test::LogCapture log;
  EXPECT_EQ(rpc_malloc(200 * kKiB), nullptr);
  EXPECT_EQ(rpc_realloc(most, 600 * kKiB), nullptr);
  EXPECT_THAT(log.messages(), testing::IsEmpty());
  rpc_free(most);
}

// The pointer value 1 stands for a variable that was not written, which a null could not show. An
// alignment of 2 is a power of two but is refused as well as 24. A size of 0 succeeds and does
// store, namely null.
TEST(PdHeaps, PosixMemalignStoresOnlyWhenItSucceeds) {
  void* const untouched = dsp_pointer(1);
  void* block = untouched;
  EXPECT_EQ(userHeap_posix_memalign(&block, 2, 100), OMN_ERR_BADPARM);
  EXPECT_EQ(userHeap_posix_memalign(&block, 24, 100), OMN_ERR_BADPARM);
  EXPECT_EQ(userHeap_posix_memalign(&block, 64, 0x80000001), OMN_ERR_NOMEMORY);
  EXPECT_EQ(block, untouched);
  EXPECT_EQ(userHeap_posix_memalign(&block, 256, 100), OMN_SUCCESS);
  EXPECT_TRUE(block && is_aligned(dsp_address(block), 256));
  EXPECT_EQ(userHeap_posix_memalign(&block, 256, 0), OMN_SUCCESS);
  EXPECT_EQ(block, nullptr);
}

struct Allocations {
  void* blocks[5];
  uint32_t returns_to;
};

// Must stay a function of its own: the tests compare callers with its address range and with the
// place it returns to. The fifth block is filled in afterwards, because posix_memalign stores
// through a pointer.
[[gnu::noinline]] Allocations allocate_each_way() {
  Allocations made{{userHeap_malloc(8), userHeap_calloc(1, 8), userHeap_memalign(64, 8),
                    userHeap_realloc(userHeap_malloc(8), 5000)},
                   dsp_address(__builtin_return_address(0))};
  userHeap_posix_memalign(&made.blocks[4], 64, 8);
  return made;
}

TEST(PdHeaps, EveryKindOfBlockNamesTheCodeThatCalledTheEntryPoint) {
  constexpr uint32_t kFunctionSize = 1024;  // at most
  for (void* block : allocate_each_way().blocks) {
    // Unsigned again, so a caller that lies before the function fails too.
    EXPECT_LT(Block::of(block)->caller - dsp_address(&allocate_each_way), kFunctionSize);
  }

  set_heap_caller_level(3);
  Allocations made = allocate_each_way();
  // At level 3 each header names the code that called allocate_each_way, one step further out than
  // by default.
  for (void* block : made.blocks) EXPECT_EQ(Block::of(block)->caller, made.returns_to);
  set_heap_caller_level(0);

  set_call_stack_num(3);
  made = allocate_each_way();
  for (void* block : made.blocks) {
    // The caller field now leads to a record of a check word and three addresses. The first
    // address is in the entry point, the second in allocate_each_way, and the third is where that
    // returns to.
    EXPECT_EQ(dsp_pointer<uint32_t>(Block::of(block)->caller)[3], made.returns_to);
  }
  // The depth applies to the PD's own heaps, which the other tests share, so it is put back.
  set_call_stack_num(0);
}

// The calls with these arguments give 1 each time, while the module's request reports instance 2.
// The block allocated last carries that 2 in its header.
TEST(PdHeaps, MarkersStartAtOneAndLabelBlocks) {
  EXPECT_EQ(ravix_user_heap_set_marker(0, 1), 1);
  EXPECT_EQ(ravix_user_heap_set_marker(0, 1), 1);
  ZAL_mem_req request{.type = ZAL_MEM_REQ_MARKER};
  EXPECT_EQ(ZAL_mem_request(&request), OMN_SUCCESS);
  EXPECT_EQ(request.marker.instance, 2);
  EXPECT_EQ(ravix_user_heap_set_marker(0, 1), 1);
  EXPECT_EQ(Block::of(userHeap_malloc(8))->owner.marker, 2);
}

TEST(PdHeaps, TheModuleCallsRefuseWhatTheyDoNotKnow) {
  const struct {
    ZAL_mem_req request;
    int code;
  } cases[] = {
      {{.type = 0}, OMN_ERR_UNSUPPORTED},
      {{.type = 9}, OMN_ERR_UNSUPPORTED},
      {{.type = ZAL_MEM_REQ_MARKER, .marker = {2}}, OMN_ERR_BADREQUEST},
      {{.type = ZAL_MEM_REQ_RECYCLE, .recycle = {0, 32 * kMiB + 1}}, OMN_ERR_BADPARM},
      {{.type = ZAL_MEM_REQ_RECYCLE, .recycle = {6, 5}}, OMN_ERR_BADPARM},
  };
  // Copied, because the call takes a request it may write to and the table is const. The two
  // recycle cases are one byte over 32 MiB and a first value above the second.
  for (auto each : cases) EXPECT_EQ(ZAL_mem_request(&each.request), each.code);
  EXPECT_EQ(ZAL_mem_request(nullptr), OMN_ERR_BADPARM);

  ZAL_mem_heap_info info{.type = 3};
  EXPECT_EQ(ZAL_mem_get_heap_info(&info), OMN_ERR_BADREQUEST);
  EXPECT_EQ(ZAL_mem_get_heap_info(nullptr), OMN_ERR_BADPARM);
  EXPECT_EQ(set_leak_detect(0), 1);
  EXPECT_EQ(set_leak_detect(3), 1);
}

}  // namespace
}  // namespace ravix::hprt
