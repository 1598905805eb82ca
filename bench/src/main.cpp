// Measures each row and its baseline in one run. A missed limit is marked, but is no failure: the
// figures depend on the machine, and on what else it is doing.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "measurements.h"
#include "table.h"

namespace ravix::bench {
namespace {

constexpr Measurement kFloor{"futex_floor", futex_floor};

constexpr Row kRows[] = {
    {{"call_empty", call_empty}, kFloor, 1.5},
    {{"call_poll", call_poll}, kFloor, 0.4},
    {{"call_copied_4k", call_copied_4k}, kFloor, 2},
    {{"call_shared_1m", call_shared_1m}, kFloor, 2},
    {{"call_reverse", call_reverse}, kFloor, 2},
    {{"call_four_threads", call_four_threads}, {"call_one_thread", call_one_thread}, 0.4},
    {{"queue_packet", queue_packet}, kFloor, 0.1},
    {{"heap", heap}, {"heap_of_glibc", heap_of_glibc}, 4},
    {{"sha256", sha256_of_shell}, {"sha256_of_openssl", sha256_of_openssl}, 1.3},
    {{"load", load}, {"load_by_glibc_and_openssl", load_by_glibc_and_openssl}, 4},
};

void register_measurements() {
  std::set<std::string_view> known;
  for (const Row& row : kRows) {
    for (const auto& [name, run] : {row.ours, row.baseline}) {
      if (!known.insert(name).second) continue;
      benchmark::RegisterBenchmark(name, run)->UseRealTime()->Unit(benchmark::kNanosecond);
    }
  }
}

void measure() {
  register_measurements();
  Table table;
  benchmark::RunSpecifiedBenchmarks(&table);
  report_idle_pd();
  table.print(kRows);
}

}  // namespace
}  // namespace ravix::bench

int main(int argc, char** argv) try {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  ravix::bench::measure();
  return EXIT_SUCCESS;
} catch (const std::exception& error) {
  std::fprintf(stderr, "ravix-bench: %s\n", error.what());
  return EXIT_FAILURE;
}
