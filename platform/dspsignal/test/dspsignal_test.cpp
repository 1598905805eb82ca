// The table of signals, with the test in the driver's place at the other end of the message queue.
#include "dspsignal/dspsignal.h"

#include <gtest/gtest.h>

#include "kavo/mq.h"
#include "kavo_host/driver.h"
#include "omn_errors.h"
#include "session.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace ravix {
namespace {

constexpr uint32_t kCpu = 0xffff;

// Counts the handles that are open now, so a failed start that kept its handle would show.
// `invoke` always fails, which is no hindrance since signals travel through the queue.
struct CountingDriver : kavo_host::Driver {
  int open() override { return ++handles, 0; }
  void close() override { --handles; }
  int invoke(uint32_t, kavo_host::Words) override { return -1; }
  int handles = 0;
};

// One test, since the session lasts as long as the process.
TEST(DspSignal, StartsWhenItCanAndThenKeepsCancelsAndRefuses) {
  test::LogCapture log;
  EXPECT_EQ(dspsignal_create(0, 1, 0), OMN_ERR_BADPARM);
  EXPECT_EQ(dspsignal_create(kCpu, 1024, 0), OMN_ERR_BADPARM);
  // The arguments are good this time, but no driver is registered yet.
  EXPECT_EQ(dspsignal_create(kCpu, 1, 0), OMN_ERR_UNSUPPORTED);

  const auto driver = std::make_shared<CountingDriver>();
  kavo_host::register_driver("/dev/ravix-dspsignal", driver);
  // The driver opens now but the queue is still missing. The queue's error comes through
  // unchanged, and the handle has been closed again.
  EXPECT_EQ(dspsignal_create(kCpu, 1, 0), KAVO_ENOTFOUND);
  EXPECT_EQ(driver->handles, 0);

  kavo_mq_t mq;
  // Named for process 5, with messages of 4 bytes, the size of one id.
  const kavo_mq_attr_t attr{.name = "sigs5", .send_size = 4, .recv_size = 4};
  ASSERT_EQ(kavo_mq_create(&mq, &attr), KAVO_EOK);
  ASSERT_EQ(dspsignal_create(kCpu, 1, 0), 0);
  EXPECT_EQ(dspsignal_create(kCpu, 1, 0), int(0x80000420));
  // Id 2 shares its group with id 1, so its entry exists but is unused. The group of id 1023 was
  // never created. Both must give the same answer.
  for (const uint32_t unused : {2, 1023}) {
    EXPECT_EQ(dspsignal_signal(kCpu, unused), 0x27);
    EXPECT_EQ(dspsignal_wait(kCpu, unused, 0), 0x27);
    EXPECT_EQ(dspsignal_cancel_wait(kCpu, unused), 0x27);
    EXPECT_EQ(dspsignal_destroy(kCpu, unused), 0x27);
  }

  // A signal that came early wins over a cancellation, which then stays.
  for (const uint32_t id : {5000, 1, 2}) ASSERT_EQ(kavo_mq_send(mq, &id, sizeof id), KAVO_EOK);
  // The reader handles messages in order, so once id 2 has been logged, id 1 has been raised.
  ASSERT_TRUE(test::eventually([&] { return log.contains("Received unused signal 2"); }));
  EXPECT_TRUE(log.contains("Received bad signal 5000"));
  EXPECT_EQ(dspsignal_cancel_wait(kCpu, 1), 0);
  for (const int expected : {0, 0x2e, 0x2e}) EXPECT_EQ(dspsignal_wait(kCpu, 1, 0), expected);

  EXPECT_EQ(dspsignal_destroy(kCpu, 1), 0);
  ASSERT_EQ(dspsignal_create(kCpu, 1, 0), 0);
  // A timeout, not an interruption, shows that creating the id again cleared the old cancellation.
  EXPECT_EQ(dspsignal_wait(kCpu, 1, 30), int(0x8000040c));

  const auto waits = log.count("Wait for signal");
  {
    const test::KavoThread waiter([] { EXPECT_EQ(dspsignal_wait(kCpu, 1, 0xffffffff), 0x2e); });
    // The line is logged just before the sleep, so the destroy may come slightly earlier than the
    // sleep or during it. The cancel bit ends the wait in both cases.
    EXPECT_TRUE(test::eventually([&] { return log.count("Wait for signal") > waits; }));
    EXPECT_EQ(dspsignal_destroy(kCpu, 1), 0);
  }

  signals::dspsignal_session* session = nullptr;
  ASSERT_EQ(signals::get_signals(session), 0);
  // Destroying the queue ends the reader's receive as closed, so the thread exits with status 0
  // and can be joined.
  kavo_mq_destroy(mq);
  int status = -1;
  EXPECT_EQ(kavo_thread_join(session->mq_thread, &status), KAVO_EOK);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ravix
