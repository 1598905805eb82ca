#include <gmock/gmock.h>

#include <atomic>
#include <numeric>

#include "base/futex.h"
#include "channel.h"
#include "kavo/system.h"
#include "kavo_host/driver.h"
#include "mbclient.h"
#include "oxi_portal/u2g_client.h"
#include "oxi_portal/wrappers.h"
#include "platform_libs/libraries.h"
#include "portal_server.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace ravix::test {
namespace {

using Call = PortalServer::Call;
using testing::ContainsRegex;
using testing::ElementsAre;

constexpr uint32_t kMethod = 0x100;
constexpr int kDirectResult = 77;

struct RecordingDriver : kavo_host::Driver {
  int open() override { return ++handles, 0; }
  void close() override { --handles; }
  int invoke(uint32_t, kavo_host::Words words) override {
    last_words.assign(words.rest().begin(), words.rest().end());
    return kDirectResult;
  }

  int handles = 0;
  std::vector<uint32_t> last_words;
};

class DriverCalls : public testing::Test {
 protected:
  DriverCalls() {
    kavo_host::register_driver("device", driver_);
    EXPECT_EQ(pl_lib_init(_pl_u2g_client), OMN_SUCCESS);
    handle_ = u2g_client_open("device");
  }
  ~DriverCalls() override { pl_lib_deinit(_pl_u2g_client); }

  int call(uint32_t word = 0) const { return __wrap_kavo_oxi_ohi4(0, handle_, kMethod, word); }

  LogCapture log_;
  std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
  int handle_;
};

TEST_F(DriverCalls, GoStraightToTheDriverWithTheirWords) {
  const uint32_t before = portal::gchan.direct_calls.value();
  for (std::vector<uint32_t> words; words.size() <= 9; words.push_back(words.size() + 1)) {
    EXPECT_EQ(u2g_invoke(0, handle_, kMethod, words), kDirectResult);
    EXPECT_EQ(driver_->last_words, words);
  }
  __wrap_kavo_oxi_ohi12(0, handle_, kMethod, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  EXPECT_THAT(driver_->last_words, ElementsAre(9, 8, 7, 6, 5, 4, 3, 2, 1));
  EXPECT_EQ(portal::gchan.direct_calls.value(), before + 11);
}

TEST_F(DriverCalls, AnOpenBeyondTheTableIsUndone) {
  for (int i = 1; i < 128; ++i) ASSERT_GT(u2g_client_open("device"), 0);
  EXPECT_EQ(u2g_client_open("device"), -1);
  EXPECT_EQ(driver_->handles, 128);
  EXPECT_EQ(log_.count("Error 0x8000042d: u2g_client_open_ex failed for device\n"), 2u);

  u2g_client_close(handle_);
  EXPECT_EQ(driver_->handles, 127);
  const std::string name(127, 'n');
  kavo_host::register_driver(name, driver_);
  EXPECT_GT(u2g_client_open((name + "ignored").c_str()), 0);
}

TEST_F(DriverCalls, FailuresLeaveTheirRecordsInTheRing) {
  EXPECT_EQ(u2g_client_open("absent"), -1);
  u2g_client_close(0x7777);
  EXPECT_NE(u2g_client_migrate(), OMN_SUCCESS);  // there is no server
  EXPECT_EQ(call(), kDirectResult);

  EXPECT_THAT(debug_ring_text(),
              ContainsRegex(
                  "u2g_client:196:[0-9]+ Error 0x8000042c: u2g_client_open_ex failed for absent\n\n"
                  "u2g_client:228:[0-9]+ u2g_client_close: failed for handle 0x7777, nErr .*\n\n"
                  "mbpipe:136:[0-9]+ .* kavo_mq_open from DSP PID 0x5 failed for mq_5\n\n"
                  "u2g_client:143:[0-9]+ .* u2g_client_start_locked failed for DSP PID 0x5\n\n"));
}

class Portal : public DriverCalls {
 protected:
  Portal() {
    const auto count = [](void* exits) { ++*static_cast<std::atomic<int>*>(exits); };
    EXPECT_EQ(u2g_client_atexit(count, &exits_), OMN_SUCCESS);
    EXPECT_EQ(u2g_client_atexit(count, nullptr), OMN_ERR_ALREADY);
    EXPECT_EQ(u2g_client_migrate(), OMN_SUCCESS);
  }
  ~Portal() override { pl_lib_deinit(_pl_u2g_client); }

  // The result of a call that the server answers with this message and no reply.
  int call_answered_with(const std::string& message) {
    server_.handle_with([this, message](const Call&) {
      server_.send(message);
      return std::nullopt;
    });
    return call();
  }

  PortalServer server_;
  std::atomic<int> exits_ = 0;
};

TEST_F(Portal, CarriesTheCallsOfTrackedHandlesAfterTheMigration) {
  server_.handle_with([](const Call& c) {
    if (c.method != KAVO_OXI_METHOD_OPEN) return std::accumulate(c.words.begin(), c.words.end(), 0);
    EXPECT_STREQ(dsp_pointer<char>(c.words[0]), "remote");
    return 500;
  });
  const auto handle = static_cast<uint32_t>(handle_);
  EXPECT_EQ(__wrap_kavo_oxi_ohi12(0, handle_, kMethod, 1, 2, 3, 4, 5, 6, 7, 8, 9), 45);
  EXPECT_THAT(server_.calls(), ElementsAre(Call{handle, 0xbdd, {0}},
                                           Call{handle, kMethod, {1, 2, 3, 4, 5, 6, 7, 8, 9}}));
  uint64_t read = 0, written = 0, time = 0;
  u2g_client_stats(&read, &written, &time);
  EXPECT_EQ(read, 2 * 268u);

  ASSERT_EQ(u2g_client_open("remote"), 500);
  u2g_client_close(500);
  EXPECT_EQ(server_.calls().back(), (Call{500, KAVO_OXI_METHOD_CLOSE, {500}}));
  EXPECT_FALSE(portal::gchan.handles.contains(500));

  u2g_reset_client_handle_locked(handle_);
  EXPECT_EQ(call(), kDirectResult);
}

TEST_F(Portal, GivesEachOfManyCallersItsOwnReply) {
  server_.handle_with([](const Call& c) { return c.words[0]; });
  race(6, [this](int thread) {
    for (int i = thread * 100; i < thread * 100 + 30; ++i) ASSERT_EQ(call(i), i);
  });
}

TEST_F(Portal, LetsTheServerReadWriteAndWake) {
  // Around the edges of a packet, of the count in its first byte, and of the first read.
  for (const uint32_t size : {0, 1, 47, 48, 51, 52, 243, 244, 268, 269, 283, 284, 1000}) {
    std::string data(size, 0);
    std::iota(data.begin(), data.end(), 1);
    char memory[1001] = {};
    FutexWord word = 0;
    server_.handle_with([&](const Call&) {
      server_.send(message_of({3, size, dsp_address(memory)}, data));
      server_.send(message_of({4, size + 1, dsp_address(memory), 0xabcd}));
      EXPECT_EQ(server_.receive(), message_of({5, 0xabcd}, data + '\0'));
      server_.send(message_of({2, dsp_address(&word)}));
      return 0;
    });
    ASSERT_EQ(call(), 0) << size;
    EXPECT_EQ(word, 1u);
  }
}

TEST_F(Portal, IsSuspendedAndResumed) {
  EXPECT_EQ(u2g_client_stop(), OMN_SUCCESS);
  EXPECT_EQ(call(), kDirectResult);
  EXPECT_EQ(u2g_client_start(kavo_process_get_id()), OMN_SUCCESS);
  EXPECT_EQ(call(), 0);

  // The server may also suspend it unasked, and then either way of resuming works.
  EXPECT_EQ(call_answered_with("\6"), OMN_ERR_INTERRUPTED);
  EXPECT_EQ(call(), OMN_ERR_EXITING);
  EXPECT_EQ(portal::mbclient_start(*portal::gchan.client, kavo_process_get_id()), OMN_SUCCESS);
  EXPECT_EQ(call(), OMN_ERR_INTERRUPTED);

  server_.handle_with([](const Call&) { return 5; });
  EXPECT_EQ(u2g_client_stop(), OMN_SUCCESS);
  EXPECT_EQ(u2g_client_start(kavo_process_get_id()), OMN_SUCCESS);
  EXPECT_EQ(call(), 5);
  EXPECT_EQ(exits_, 0);
}

char untouched[400];

std::string write_message(uint32_t length, size_t data) {
  return message_of({3, length, dsp_address(untouched)}, std::string(data, 'w'));
}

class BrokenPortal : public Portal, public testing::WithParamInterface<std::string> {};

TEST_P(BrokenPortal, FailsItsCallersAndReportsTheLoss) {
  EXPECT_EQ(call_answered_with(GetParam()), OMN_ERR_NOTHREAD);
  EXPECT_TRUE(eventually([this] { return exits_ == 1; }));
  EXPECT_EQ(call(), OMN_ERR_EXITING);
  EXPECT_THAT(untouched, testing::Each(0));
  EXPECT_TRUE(log_.contains("mbclient 5_client, tidK"));
}

INSTANTIATE_TEST_SUITE_P(Messages, BrokenPortal,
                         testing::Values(message_of({5}), message_of({1, 0, 0}),
                                         message_of({1, 0xbad, 0}, std::string(256, 0)),
                                         message_of({2, 0, 0}), message_of({3, 0}),
                                         message_of({4, 0, 0}), write_message(4, 5),
                                         write_message(5, 4), write_message(268, 300)));

}  // namespace
}  // namespace ravix::test
