// The two ends of a reverse invocation in one program. The test plays the application's listener
// on the caller's own thread, at the point where the caller would wait for its answer, so each
// step of the protocol happens exactly when the test says.
#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "idl/stub.h"
#include "interfaces/apps_remotectl.h"
#include "interfaces/zint_listener.h"
#include "kavo/sync.h"
#include "kavo/thread.h"
#include "kavo_host/driver.h"
#include "listener/client.h"
#include "listener/exit.h"
#include "mod_table/mod_table.h"
#include "platform_libs/libraries.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"
#include "support/root_pd.h"
#include "support/wait.h"
#include "wire/handles.h"
#include "wire/thread_queue.h"

namespace {

// The caller that the test listens for, and what it does instead of waiting.
std::atomic<kavo_thread_t> listening_thread = 0;
std::function<void(const void* done)> listen;

// Wake-ups of the caller's futex word.
std::atomic<const void*> watched_word = nullptr;
std::atomic<int> wakes = 0;

}  // namespace

// The build sends the shell's calls of these two here.
extern "C" int __real_kavo_futex_wait_cancellable(const void* word, uint32_t value);
extern "C" int __wrap_kavo_futex_wait_cancellable(const void* word, uint32_t value) {
  if (listening_thread != kavo_thread_get_id())
    return __real_kavo_futex_wait_cancellable(word, value);
  listening_thread = 0;
  std::exchange(listen, nullptr)(word);
  return KAVO_EOK;
}

extern "C" int __real_kavo_futex_wake(const void* word, int count);
extern "C" int __wrap_kavo_futex_wake(const void* word, int count) {
  if (word == watched_word) ++wakes;
  return __real_kavo_futex_wake(word, count);
}

namespace ravix {
namespace {

using namespace std::string_literals;

constexpr uint32_t kHandle = 77;
constexpr uint32_t kSc = REMOTE_SCALARS_MAKE(2, 1, 1);
constexpr char kInput[] = "hello";
constexpr size_t kOutputSize = 16;

// A caller's reverse invocation: "hello" in, and room for 16 bytes out.
struct Caller {
  Caller() {
    std::ranges::fill(output, '.');
    idl::set_buffer(args[0], kInput, sizeof kInput - 1);
    idl::set_buffer(args[1], output, sizeof output);
  }
  int invoke() { return remote_handle_invoke(kHandle, kSc, args); }

  char output[kOutputSize];
  remote_arg args[2];
};

// Each death test has a process of its own, in which nothing has started.
TEST(ListenerDeathTest, ACallOutsideTheListenersLifeIsRefusedWithItsState) {
  const auto call_before_and_after = [] {
    const test::LogCapture log;
    Caller caller;
    EXPECT_EQ(caller.invoke(), static_cast<int>(0x8000046b));
    EXPECT_EQ(pl_lib_init(_pl_listener), OMN_SUCCESS);
    pl_lib_deinit(_pl_listener);
    EXPECT_EQ(caller.invoke(), static_cast<int>(0x8000046b));
    EXPECT_EQ(std::string(caller.output, kOutputSize), std::string(kOutputSize, '.'));
    for (const char* state : {"(0)", "(2)"}) {
      EXPECT_TRUE(
          log.contains("Error 0x8000046b: remote_handle_invoke: listener not initialized "s +
                       state + " yet (handle 0x4d, sc 0x2010100)\n"))
          << state;
    }
    _exit(testing::Test::HasFailure());
  };
  EXPECT_EXIT(call_before_and_after(), testing::ExitedWithCode(0), "");
}

// The loader's collector may still be returning pages through a client when the exit stops the
// process-local storage, and nothing but time orders the two. Nor does the relaxed flag here, so
// the thread sanitizer reports a plain read of the handle however long before the close it was
// made.
TEST(ListenerDeathTest, AHandleReadWhileTheStorageStopsIsTheOpenedOneOrNone) {
  const auto read_during_the_stop = [] {
    // Opened without a reverse call.
    static constexpr ReverseClient kClient(apps_remotectl::kName);
    EXPECT_EQ(pl_lib_init(_pl_gpls), OMN_SUCCESS);
    EXPECT_EQ(kClient.handle(), kAppsRemotectlHandle);

    std::atomic<bool> read = false;
    remote_handle found = kNoRemoteHandle;
    {
      const test::KavoThread collector([&] {
        found = kClient.handle();
        read.store(true, std::memory_order_relaxed);
      });
      EXPECT_TRUE(test::eventually([&] { return read.load(std::memory_order_relaxed); }));
      pl_lib_deinit(_pl_gpls);
    }
    EXPECT_EQ(found, kAppsRemotectlHandle);
    EXPECT_EQ(kClient.handle(), kNoRemoteHandle);
    _exit(testing::Test::HasFailure());
  };
  EXPECT_EXIT(read_during_the_stop(), testing::ExitedWithCode(0), "");
}

// A driver of the transport that does what it is asked. Its listener method fails while the
// transport is down, which lets next2 return instead of waiting for the next request.
class TransportDriver : public kavo_host::Driver {
 public:
  int invoke(uint32_t method, kavo_host::Words) override {
    return ThreadQueue{method} == ThreadQueue::Listener && !up ? OMN_ERR_EXITING : OMN_SUCCESS;
  }

  std::atomic<bool> up = true;
};

class Listener : public testing::Test {
 protected:
  // The shell keeps its driver handles, so the process starts once for all the tests.
  static void SetUpTestSuite() {
    static const bool started = [] {
      static const test::RootPd root;
      kavo_host::register_driver(kThreadQueueDevice, queue());
      kavo_host::register_driver(kKernelMemoryDevice, std::make_shared<TransportDriver>());
      for (const pl_lib_getter library :
           {_pl_ZAL_utils, _pl_listener, _pl_platform_oxi, _pl_ravix_smd}) {
        if (pl_lib_init(library) != OMN_SUCCESS) return false;
      }
      return true;
    }();
    ASSERT_TRUE(started);
  }

  static const std::shared_ptr<TransportDriver>& queue() {
    static const auto driver = std::make_shared<TransportDriver>();
    return driver;
  }

  struct Request {
    uint32_t ctx = 0;
    uint32_t handle = 0;
    uint32_t sc = 0;
    uint32_t length = 0;
  };

  // The application's call of next2, with an input stream of up to 32 bytes.
  static int next2(uint32_t prev_ctx, int32_t prev_result, std::span<const uint8_t> answer,
                   Request& request) {
    const auto invoke = [](uint32_t sc, remote_arg* args) {
      return mod_table_invoke(kListenerHandle, sc, args);
    };
    uint8_t window[32] = {};
    return idl::call<remote_arg>(invoke, zint_listener::kNext2, prev_ctx, prev_result, answer,
                                 &request.ctx, &request.handle, &request.sc, window,
                                 &request.length);
  }
};

TEST_F(Listener, AnAnswerToARequestThatTheExitCompletedChangesNothing) {
  // The output's length word, padding, and its 16 bytes.
  static constexpr char kAnswer[] = "\20\0\0\0____0123456789abcdef";
  const std::span answer(reinterpret_cast<const uint8_t*>(kAnswer), sizeof kAnswer - 1);
  const struct {
    const char* what;
    bool exit_first;
    int result;
    std::string output;
    int wakes;
  } cases[] = {
      {"answered", false, OMN_SUCCESS, "0123456789abcdef", 1},
      {"completed by the exit first", true, OMN_ERR_EXITING, std::string(kOutputSize, '.'), 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    queue()->up = true;
    int answered = 0;
    listen = [&](const void* done) {
      Request request;
      ASSERT_EQ(next2(0, 0, {}, request), OMN_SUCCESS);
      EXPECT_EQ(request.ctx, kavo_thread_get_id());
      EXPECT_EQ(request.handle, kHandle);
      EXPECT_EQ(request.sc, kSc);
      if (each.exit_first) {
        EXPECT_TRUE(listener_abandon_request());
      }

      watched_word = done;
      wakes = 0;
      queue()->up = false;
      Request unused;
      answered = next2(request.ctx, OMN_SUCCESS, answer, unused);
      watched_word = nullptr;
    };
    listening_thread = kavo_thread_get_id();

    Caller caller;
    EXPECT_EQ(caller.invoke(), each.result);
    EXPECT_EQ(listening_thread, 0u) << "the caller did not wait";
    EXPECT_EQ(answered, OMN_ERR_EXITING);  // the transport went down after the answer
    EXPECT_EQ(std::string(caller.output, kOutputSize), each.output);
    EXPECT_EQ(wakes, each.wakes);
  }
}

}  // namespace
}  // namespace ravix
