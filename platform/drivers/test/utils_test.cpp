/*
 * Checks the small helpers: stack measurement, tick conversion, session requests and thread
 * creation. The first two need no root PD; the session test sets one up for itself.
 */
#include "ZAL_utils/utils.h"

#include <gtest/gtest.h>

#include "ZAL/timer.h"
#include "new_root_pd.h"
#include "support/log_capture.h"

namespace ravix {
namespace {

// The frame is volatile and is read after the call, so the compiler has to keep all 8192 bytes on
// the stack during the measurement. The byte read is 0 and leaves the result as it was.
uint64_t available_below_a_large_frame() {
  volatile char frame[8192];
  frame[0] = 0;
  return ZAL_mem_available_stack() + frame[0];
}

TEST(Utils, TheAvailableStackShrinksAsTheStackIsUsed) {
  kavo_thread_attr_t attr;
  ASSERT_EQ(kavo_thread_attr_get(kavo_thread_get_id(), &attr), KAVO_EOK);
  EXPECT_LT(ZAL_mem_available_stack(), attr.stack_size);
  EXPECT_LE(available_below_a_large_frame() + 8192, ZAL_mem_available_stack());
}

TEST(Utils, TicksBecomeWholeMicroseconds) {
  EXPECT_EQ(ZAL_perf_xtimer_count_to_us(19200000), 1000000u);
  // 191 ticks at 19.2 per microsecond are 9.95, which is cut to 9, not rounded to 10.
  EXPECT_EQ(ZAL_perf_xtimer_count_to_us(191), 9u);
}

TEST(Utils, SessionRequestsAreServedOrRefusedWithALine) {
  test::NewRootPd root;
  test::LogCapture log;
  // The order matters: a new context gets the next id, and context 7 gets its 0 again. 0x100000007
  // has the same low 32 bits as 7 but an id of its own. 99 is the preset value, which a refused
  // request leaves alone.
  const struct {
    uint8_t type;
    uint64_t context;
    int code;
    uint32_t logical_id;
  } cases[] = {{2, 7, 0, 0},
               {2, 0x100000007, 0, 1},
               {2, 7, 0, 0},
               {2, 0, OMN_ERR_BADPARM, 99},
               {1, 0, OMN_ERR_UNSUPPORTED, 99},
               {3, 0, OMN_ERR_UNSUPPORTED, 99}};
  for (const auto& c : cases) {
    ZAL_session_req request{.type = c.type, .session = {c.context, 99}};
    EXPECT_EQ(ZAL_session_request(&request), c.code);
    EXPECT_EQ(request.session.logical_id, c.logical_id);
  }
  EXPECT_EQ(ZAL_session_request(nullptr), OMN_ERR_BADPARM);
  // Three refused cases and the null request make four.
  EXPECT_EQ(log.count("ZAL_session_request failed"), 4u);
  EXPECT_TRUE(log.contains("Error 0x80000414 : ZAL_session_request failed for request type 3"));
}

TEST(Utils, AThreadGetsTheDefaultPriorityAndACutName) {
  static char stack[4096];
  kavo_thread_attr_t attr{};
  const auto describe_self = [](void* out) {
    kavo_thread_attr_get(kavo_thread_get_id(), static_cast<kavo_thread_attr_t*>(out));
  };
  kavo_thread_t id = 0;
  ASSERT_EQ(
      ravix_thread_create(describe_self, &attr, stack, sizeof stack, "01234567890123456789", &id),
      0);
  ASSERT_EQ(kavo_thread_join(id, nullptr), KAVO_EOK);
  // Of the 20 characters, 15 are kept. `attr` is read only after the join, when the thread has
  // finished writing it.
  EXPECT_STREQ(attr.name, "012345678901234");
  EXPECT_EQ(attr.priority, 192);
}

}  // namespace
}  // namespace ravix
