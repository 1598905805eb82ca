#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "session.h"

namespace ravix::bench {
namespace {

using namespace std::chrono_literals;

using BufferMethod = decltype(workload::kCopy);

class CountingService : public apps::Service {
 public:
  int invoke(uint32_t, apps::Arg*) override {
    ++calls;
    return OMN_SUCCESS;
  }

  uint64_t calls = 0;
};

void call_nothing(const Session& session) {
  require_success(session.module.call(workload::kNothing));
}

// Every call carries new bytes at both ends, and they must come back.
void time_buffers(State& state, const Session& session, BufferMethod method,
                  std::span<std::byte> input, std::span<std::byte> output) {
  uint8_t serial = 0;
  time_each(state, [&] {
    const std::byte mark{++serial};
    input.front() = input.back() = mark;
    require_success(session.module.call(method, input, output));
    require(output.front() == mark && output.back() == mark, "the output follows the input");
  });
}

// The callers take their calls from a common stock, so that all of them are calling for as long as
// the clock runs, however near or far their processors are from their partners'.
void time_callers(State& state, int callers) {
  constexpr int64_t kHelping = 256;
  const Session session;
  std::atomic<int64_t> stock = state.max_iterations;
  std::barrier together(callers + 1);
  std::vector<std::jthread> threads;
  for (int caller = 0; caller < callers; ++caller) {
    threads.emplace_back([&] {
      call_nothing(session);
      together.arrive_and_wait();  // all are warm
      together.arrive_and_wait();  // the clock runs
      for (int64_t left; (left = stock.fetch_sub(kHelping)) > 0;) {
        for (int64_t call = std::min(left, kHelping); call > 0; --call) call_nothing(session);
      }
      together.arrive_and_wait();
    });
  }
  together.arrive_and_wait();
  time_together(state, [&](uint64_t) {
    together.arrive_and_wait();
    together.arrive_and_wait();
  });
}

}  // namespace

void call_empty(State& state) {
  const Session session;
  time_each(state, [&] { call_nothing(session); });
}

void call_poll(State& state) {
  Session session;
  require_success(session.pd.set_poll_mode(1ms));
  time_each(state, [&] { call_nothing(session); });
}

void call_copied_4k(State& state) {
  constexpr size_t kSize = 4 << 10;
  const Session session;
  std::vector<std::byte> input(kSize);
  std::vector<std::byte> output(kSize);
  time_buffers(state, session, workload::kCopy, input, output);
}

// This is the cost of passing the buffers. What a module does with a mebibyte is its own affair.
void call_shared_1m(State& state) {
  constexpr size_t kSize = 1 << 20;
  Session session;
  const apps::Buffer input = session.pd.allocate(kSize);
  const apps::Buffer output = session.pd.allocate(kSize);
  time_buffers(state, session, workload::kCopyEnds, input.as(), output.as());
}

void call_reverse(State& state) {
  Session session;
  const auto service = std::make_shared<CountingService>();
  session.pd.services().offer(workload::kServiceName, service);
  const auto call_back = [&](uint64_t calls) {
    service->calls = 0;
    require_success(session.module.call(workload::kCallBack, calls));
    require(service->calls == calls, "every reverse call arrives");
  };
  call_back(1);
  time_together(state, call_back);
}

void call_four_threads(State& state) { time_callers(state, 4); }

void call_one_thread(State& state) { time_callers(state, 1); }

}  // namespace ravix::bench
