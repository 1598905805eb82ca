// The entry of every fuzz target. Beside libFuzzer's options it takes these:
//
//   --seeds=DIRECTORY  write the seeds there before the run
//   --log              print the shell's log
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string_view>

#include "ZAL_utils/logging.h"
#include "checked_heap.h"
#include "kavo_host/address_space.h"
#include "kavo_host/boot.h"
#include "process.h"
#include "support/root_pd.h"
#include "target.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*run)(const uint8_t*, size_t));
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t capacity);

namespace ravix::fuzz {
namespace {

constexpr std::string_view kSeedsOption = "--seeds=";

bool print_log = false;
bool thorough_input = true;  // as for the seeds

int log_sink(void*, uint32_t, const char*, int, const char* text, const char*, va_list, uint32_t,
             uint32_t) {
  if (print_log) std::fprintf(stderr, "%s\n", text);
  return 0;
}

void choose_thoroughness(ByteView input) {
  constexpr unsigned kOneIn = 16;
  thorough_input = std::accumulate(input.begin(), input.end(), 0u) % kOneIn == 0;
  ZAL_setVRELRuntimeLoggingParams(thorough_input || print_log ? UINT32_MAX : 0, nullptr, 0);
}

size_t resources_held() { return live_blocks() + kavo_host::mapping_count(); }

// What the shell sets up at its first use, such as a pool's threads, is not taken again and again.
int run_input(const uint8_t* data, size_t size) {
  constexpr int kRunsToProveALeak = 10;
  choose_thoroughness({data, size});
  for (int run = 0; run < kRunsToProveALeak; ++run) {
    const size_t before = resources_held();
    kTarget.run({data, size});
    if (resources_held() <= before) return 0;
  }
  require(false, "an input leaves no block or mapping behind");
  return 0;
}

void write_seeds(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  for (int number = 0; const Bytes& seed : kTarget.seeds()) {
    const std::filesystem::path file = directory / std::to_string(number++);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), std::ssize(seed));
    require(kTarget.run(seed), ("the shell accepts the seed " + file.string()).c_str());
  }
}

// libFuzzer heeds its time-out signal only on the thread that runs the inputs.
void mask_alarm(int how) {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(how, &alarm, nullptr);
}

int fuzz(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  print_log = std::ranges::count(arguments, "--log") != 0;
  ZAL_debug_hook_add(log_sink, nullptr, zal_debug_hook_slot::Spare);
  start_process();
  kTarget.set_up();
  for (const std::string_view argument : arguments) {
    if (argument.starts_with(kSeedsOption)) write_seeds(argument.substr(kSeedsOption.size()));
  }
  mask_alarm(SIG_UNBLOCK);
  return LLVMFuzzerRunDriver(&argc, &argv, run_input);
}

}  // namespace

bool thorough() { return thorough_input; }

void require(bool holds, const char* expectation) {
  if (holds) return;
  std::fprintf(stderr, "ERROR: it does not hold that %s\n", expectation);
  std::abort();
}

}  // namespace ravix::fuzz

// Mutates a short run of bytes where it lies. Runs of zeros, mostly padding, get fewer turns.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t capacity,
                                          unsigned seed) {
  constexpr size_t kWindow = 32;
  constexpr unsigned kFreeOneIn = 4;
  constexpr int kTries = 4;
  std::minstd_rand random(seed);
  if (!ravix::fuzz::kTarget.keep_layout || size <= kWindow || random() % kFreeOneIn == 0)
    return LLVMFuzzerMutate(data, size, capacity);

  uint8_t* window = nullptr;
  for (int tries = 0; tries < kTries; ++tries) {
    window = data + random() % (size - kWindow + 1);
    if (std::count(window, window + kWindow, 0) != kWindow) break;
  }
  LLVMFuzzerMutate(window, kWindow, kWindow);
  return size;
}

// Leaks are counted in the checked heap, and the host's own is hardly used.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:quarantine_size_mb=8"; }

int main(int argc, char** argv) {
  using namespace ravix;
  fuzz::mask_alarm(SIG_BLOCK);
  const test::RootPd root(fuzz::kTarget.device());
  kavo_host::set_console([](std::string_view) {});
  return kavo_host::run([&] { return fuzz::fuzz(argc, argv); });
}
