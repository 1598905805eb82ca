#include "base/panic.h"

#include <gmock/gmock.h>

#include <numeric>

#include "base/assert.h"
#include "base/error.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"

namespace ravix::test {
namespace {

struct Surroundings {
  bool process_exists = true;
  bool exiting = false;
  int raised = 0;
  char crash_message[128] = {};
} around;

extern "C" {
bool __wrap__ZN5ravix14process_existsEv() { return around.process_exists; }
bool __wrap__ZN5ravix22process_marked_exitingEv() { return around.exiting; }

void __wrap__ZN5ravix27ravix_update_exception_infoEPKcj(const char* text, kavo_thread_t thread) {
  EXPECT_EQ(thread, kavo_thread_get_id());
  snprintf(around.crash_message, sizeof around.crash_message, "%s", text);
}

void __wrap_kavo_exception_raise_nonfatal(int) {
  ++around.raised;
  kavo_thread_exit(0);
}
}

bool raises(const std::function<void()>& body) {
  around.raised = 0;
  { const KavoThread thread(body); }
  return around.raised == 1;
}

bool raises(int code) {
  return raises([code] { crash_on_err_code(code); });
}

int set_codes(const std::vector<int>& codes) {
  const std::vector<uint32_t> words(codes.begin(), codes.end());
  return zint_current_process1_panic_err_codes(0, words.data(), words.size());
}

class Panic : public testing::Test {
 protected:
  Panic() { around = {}; }

  LogCapture log_;
};

TEST_F(Panic, ARegisteredCodeRaisesWithItsReport) {
  EXPECT_FALSE(raises(OMN_ERR_BADPARM));
  ASSERT_EQ(set_codes({OMN_ERR_BADPTR, OMN_ERR_BADPARM}), OMN_SUCCESS);
  EXPECT_FALSE(raises(OMN_ERR_NOMEMORY));
  ASSERT_TRUE(raises(OMN_ERR_BADPARM));

  const std::string text = "Crashing due to panic error code : 0x8000040e";
  EXPECT_EQ(around.crash_message, text);
  EXPECT_THAT(log_.messages(), testing::IsSupersetOf({" crash_on_err_code : " + text,
                                                      "crash_on_err_code : " + text}));
  EXPECT_THAT(
      debug_ring_text(),
      testing::ContainsRegex("ravix_uprocess:526:[0-9]+  crash_on_err_code : " + text + "\n"));
}

TEST_F(Panic, AnExitingProcessAndItsOrdinaryAnswerNeverRaise) {
  ASSERT_EQ(set_codes({OMN_ERR_EXITING, OMN_ERR_ACCESS}), OMN_SUCCESS);
  EXPECT_FALSE(raises(OMN_ERR_EXITING));
  EXPECT_TRUE(raises(OMN_ERR_ACCESS));
  EXPECT_TRUE(is_process_exiting(OMN_ERR_ACCESS));

  around.exiting = true;
  EXPECT_FALSE(raises(OMN_ERR_ACCESS));
  around = {.process_exists = false};
  EXPECT_FALSE(raises(OMN_ERR_ACCESS));
}

TEST_F(Panic, OnlyAListOfOneToThirtyTwoCodesReplacesTheLast) {
  std::vector<int> codes(33);
  std::iota(codes.begin(), codes.end(), 1);
  ASSERT_EQ(set_codes({codes.begin(), codes.end() - 1}), OMN_SUCCESS);
  EXPECT_EQ(set_codes(codes), OMN_ERR_BADPARM);
  EXPECT_TRUE(log_.contains("number of panic err codes : 33 crossed max limit : 32"));
  EXPECT_EQ(set_codes({}), OMN_ERR_BADPARM);
  EXPECT_TRUE(raises(32));

  ASSERT_EQ(set_codes({1}), OMN_SUCCESS);
  EXPECT_FALSE(raises(32));
}

TEST_F(Panic, ASinkThatFailsWithTheSameCodeDoesNotRecurse) {
  const zal_debug_hook_fn failing = [](void*, uint32_t, const char*, int, const char*, const char*,
                                       va_list, uint32_t,
                                       uint32_t) { return fail(OMN_ERR_NODRIVER); };
  ASSERT_EQ(ZAL_debug_hook_add(failing, nullptr, zal_debug_hook_slot::Diagnostic), OMN_SUCCESS);
  ASSERT_EQ(set_codes({OMN_ERR_NODRIVER}), OMN_SUCCESS);
  EXPECT_TRUE(raises(OMN_ERR_NODRIVER));
}

TEST_F(Panic, AFailedAssertionRaises) {
  EXPECT_FALSE(raises([] { RAVIX_ASSERT(!around.exiting); }));
  EXPECT_TRUE(raises([] { RAVIX_ASSERT(around.exiting); }));
}

}  // namespace
}  // namespace ravix::test
