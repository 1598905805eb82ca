/*
 * Prints the spread of each measurement as its runs are reported and keeps the median under its
 * name. At the end it looks up both names of each row and sets the ratio of the medians against
 * the limit. So `print` has something to show only after the benchmarks have run.
 */
#include "table.h"

#include <algorithm>
#include <cstdio>

namespace ravix::bench {

bool Table::ReportContext(const Context& context) {
  PrintBasicContext(&GetOutputStream(), context);
  std::printf("\n%-26s %12s %12s %12s\n", "measurement", "least, ns", "median, ns", "most, ns");
  return true;
}

void Table::ReportRuns(const std::vector<Run>& runs) {
  std::vector<double> times;
  for (const Run& run : runs) {
    // Aggregates such as the mean arrive as runs too, and are not samples.
    if (run.run_type == Run::RT_Iteration) times.push_back(run.GetAdjustedRealTime());
  }
  // A report of aggregates alone ends here, before it could replace a median or index an empty
  // vector.
  if (times.empty()) return;
  std::ranges::sort(times);

  const std::string& name = runs.front().run_name.function_name;
  // For an even count this is the upper of the middle two: of 10, 20, 30 and 40 it takes 30.
  const double median = median_nanoseconds_[name] = times[times.size() / 2];
  std::printf("%-26s %12.1f %12.1f %12.1f\n", name.c_str(), times.front(), median, times.back());
}

void Table::print(std::span<const Row> rows) const {
  std::printf("\n%-18s %12s %13s %7s %8s\n", "row", "ours, ns", "baseline, ns", "ratio", "at most");
  for (const Row& row : rows) {
    const auto ours = median_nanoseconds_.find(row.ours.name);
    const auto baseline = median_nanoseconds_.find(row.baseline.name);
    if (ours == median_nanoseconds_.end() || baseline == median_nanoseconds_.end()) continue;

    // Below 1 ours is faster. A ratio equal to the limit still passes: 300 ns against 200 ns meets
    // 1.5.
    const double ratio = ours->second / baseline->second;
    std::printf("%-18s %12.1f %13.1f %7.3f %8.1f%s\n", row.ours.name, ours->second,
                baseline->second, ratio, row.limit, ratio > row.limit ? "  missed" : "");
  }
}

}  // namespace ravix::bench
