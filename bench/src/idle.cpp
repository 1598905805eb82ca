/*
 * Shows what a PD costs while nobody calls it. One call makes sure that it has worked, a pause
 * lets it settle, and its CPU clock is then read twice, a second apart. The difference is printed
 * with its resident size.
 */
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "session.h"

namespace ravix::bench {
namespace {

using namespace std::chrono_literals;

// Long enough for every thread to stop spinning.
constexpr auto kSettleTime = 100ms;

// The clock covers all threads of the process. Both functions return 0 on success.
std::chrono::nanoseconds cpu_time(pid_t process) {
  clockid_t clock = 0;
  timespec time{};
  require(clock_getcpuclockid(process, &clock) == 0 && clock_gettime(clock, &time) == 0,
          "the PD's CPU time can be read");
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// With the pages that it shares, those of the host's libraries too.
double resident_mebibytes(pid_t process) {
  uint64_t mapped_pages = 0;
  uint64_t resident_pages = 0;
  // The first two fields of statm are counts of pages. If the read fails, the zero is caught
  // below.
  std::ifstream("/proc/" + std::to_string(process) + "/statm") >> mapped_pages >> resident_pages;
  require(resident_pages != 0, "the PD's size can be read");
  // With pages of 4096 bytes, 256 of them make 1.0.
  return static_cast<double>(resident_pages * getpagesize()) / (1 << 20);
}

}  // namespace

void report_idle_pd() {
  const Session session;
  require_success(session.module.call(workload::kNothing));
  std::this_thread::sleep_for(kSettleTime);

  const pid_t pid = session.pd.pid();
  const auto before = cpu_time(pid);
  std::this_thread::sleep_for(1s);
  const auto used = cpu_time(pid) - before;
  // Dividing one duration by another leaves a plain number: 1.5 ms of use prints as 1500.
  std::printf("\nAn idle PD: %.1f MiB resident, %.0f us of CPU in a second\n",
              resident_mebibytes(pid), used / std::chrono::duration<double, std::micro>(1));
}

}  // namespace ravix::bench
