// The fixture of the end-to-end tests: a real PD process, with the test modules of tests/shell.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "apps/pd.h"
#include "support/wait.h"

namespace ravix::test {

// Stops its PDs after the test. The test fails unless each exits cleanly, without a sanitizer's
// report, and a failed test prints their logs and crash reports.
class PdTest : public testing::Test {
 protected:
  // Starts a PD, after stopping the one before. Unless told otherwise it runs ravix_test_shell.
  apps::Pd& start(apps::PdOptions options = {});
  // The newest PD; the first use starts one with the default options.
  apps::Pd& pd();
  // Stops it now, with the checks above, killing it when it takes longer than `patience`. Its log
  // stays readable.
  void stop(std::chrono::milliseconds patience = std::chrono::seconds(20));

  // The test crashes or kills the newest PD on purpose: its exit status is not checked.
  void expect_unclean_exit();

  // Waits for the PD, which the test has crashed on purpose, and gives its one report.
  [[nodiscard]] std::string crash_report();

  // Whether the diagnostic log has `text`, or gets it in time.
  [[nodiscard]] bool logs(std::string_view text);

  void TearDown() override;

 private:
  std::vector<std::unique_ptr<apps::Pd>> pds_;
  std::vector<std::filesystem::path> shells_;  // what each of them runs
  bool checked_ = true;                        // the newest PD has been stopped and checked
  bool unclean_expected_ = false;
};

// The code of the apps::Error that `action` throws, or 0.
[[nodiscard]] int error_of(const std::function<void()>& action);

// Runs body(0) to body(count - 1) on as many new application threads, released together.
void on_threads(int count, const std::function<void(int)>& body);

}  // namespace ravix::test
