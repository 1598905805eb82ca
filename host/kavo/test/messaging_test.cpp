/*
 * Checks message queues, drivers and the console through the calls that DSP code makes. The first
 * two tests follow a queue and a handle from before they exist until after they are closed.
 */
#include <gtest/gtest.h>

#include <string>

#include "kavo/kavo.h"
#include "kavo_host/boot.h"
#include "kavo_host/driver.h"
#include "support/kavo_threads.h"

namespace ravix {
namespace {

TEST(MessageQueue, IsDuplexAndACloseWakesItsReader) {
  const kavo_mq_attr_t attr{.name = "test", .depth = 1, .send_size = 4, .recv_size = 4};
  kavo_mq_t server = 0;
  kavo_mq_t client = 0;
  EXPECT_NE(kavo_mq_open(&client, "test", 0), KAVO_EOK);
  ASSERT_EQ(kavo_mq_create(&server, &attr), KAVO_EOK);
  ASSERT_EQ(kavo_mq_open(&client, "test", 0), KAVO_EOK);

  char text[4] = "";
  uint32_t size = sizeof(text);
  EXPECT_EQ(kavo_mq_send(client, "large", 5), KAVO_EMSGSIZE);
  // Both ends send before either receives. With a depth of 1 this works only if each direction has
  // its own room.
  kavo_mq_send(client, "up", 3);
  kavo_mq_send(server, "dn", 3);
  ASSERT_EQ(kavo_mq_recv(client, text, &size), KAVO_EOK);
  EXPECT_STREQ(text, "dn");
  ASSERT_EQ(kavo_mq_recv(server, text, &size), KAVO_EOK);
  EXPECT_STREQ(text, "up");

  // The close may come before or after the reader begins to wait; the result is 9 in both cases.
  const test::KavoThread reader([&] { EXPECT_EQ(kavo_mq_recv(client, text, &size), 9); });
  kavo_mq_close(client);
}

TEST(Driver, GetsItsWordsUntilItsHandleIsClosed) {
  struct Checker : kavo_host::Driver {
    int invoke(uint32_t method, kavo_host::Words words) override {
      // The words 1 and 2 form one 64-bit value, low word first. Reading past the last word gives
      // 0.
      EXPECT_EQ(words.u64(), 0x2'0000'0001u);
      EXPECT_EQ(words.u32(), 0u);
      return static_cast<int>(method);
    }
  };
  const auto open = [] { return kavo_oxi_ohi4(0, 4, 2, dsp_address("/dev/test")); };
  EXPECT_LT(open(), 0);
  kavo_host::register_driver("/dev/test", std::make_shared<Checker>());
  const int handle = open();
  ASSERT_GT(handle, 0);
  EXPECT_EQ(kavo_oxi_ohi5(0, handle, 0x100, 1, 2), 0x100);
  EXPECT_EQ(kavo_oxi_close(handle), 0);
  EXPECT_EQ(kavo_oxi_ohi5(0, handle, 0x100, 1, 2), -1);
}

TEST(Console, TakesThirtyTwoBitsAsOnTheDsp) {
  static std::string line;
  kavo_host::set_console([](std::string_view text) { line = text; });
  // %ld and %zx keep the low 32 bits, giving -1 and a, while %llx keeps all 64.
  kavo_printf("%ld %zx 100%%p %llx %4p", 0x1'ffff'ffff, 0x1'0000'000a, 0x1'0000'000a, 0xab);
  EXPECT_EQ(line, "-1 a 100%p 10000000a   AB");
}

}  // namespace
}  // namespace ravix
