// Gathers the repetitions of each measurement, and compares their medians.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <span>
#include <string>
#include <vector>

namespace ravix::bench {

struct Measurement {
  const char* name;
  void (*run)(benchmark::State&);
};

struct Row {
  Measurement ours;
  Measurement baseline;
  double limit;  // of the ratio
};

class Table : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override;
  // Prints the spread of a measurement, once it has had all its repetitions.
  void ReportRuns(const std::vector<Run>& runs) override;

  // Leaves out the rows that a filter kept from running.
  void print(std::span<const Row> rows) const;

 private:
  std::map<std::string, double> median_nanoseconds_;
};

}  // namespace ravix::bench
