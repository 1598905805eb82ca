#include "pd_test.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <sstream>
#include <thread>

namespace ravix::test {
namespace {

// The report knows only the shell's exports, so its real functions and lines are looked up here.
void print_crash(std::string report, const std::filesystem::path& shell) {
  std::ranges::replace(report, '*', '\n');
  std::cerr << "---- its crash report ----\n" << report;

  // A frame of the shell reads "[<address>] ... (ravix_shell_0)".
  std::string addresses;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find("[<");
    const size_t close = line.find(">]", open);
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.find("(ravix_shell_0)", close) == std::string::npos) continue;
    addresses += " " + line.substr(open + 2, close - open - 2);
  }
  if (addresses.empty()) return;
  std::cerr << "---- the shell's part of the trace ----\n";
  const std::string command = "addr2line -aCfip -e '" + shell.string() + "'" + addresses + " >&2";
  [[maybe_unused]] const int status = std::system(command.c_str());
}

}  // namespace

apps::Pd& PdTest::start(apps::PdOptions options) {
  stop();
  if (options.shell.empty()) options.shell = RAVIX_TEST_SHELL;
  options.capture_output = true;
  pds_.push_back(std::make_unique<apps::Pd>(options));
  shells_.push_back(options.shell);
  checked_ = false;
  unclean_expected_ = false;
  return *pds_.back();
}

apps::Pd& PdTest::pd() { return pds_.empty() ? start() : *pds_.back(); }

void PdTest::stop(std::chrono::milliseconds patience) {
  if (std::exchange(checked_, true)) return;
  const apps::ExitStatus status = pd().stop(patience);
  EXPECT_TRUE(status.clean() || unclean_expected_) << "the PD " << describe(status);

  const std::string output = pd().output();
  for (const char* report : {"Sanitizer", "runtime error:"}) {
    EXPECT_EQ(output.find(report), std::string::npos) << "a sanitizer reported a fault in the PD";
  }
}

void PdTest::expect_unclean_exit() {
  pd();
  unclean_expected_ = true;
}

std::string PdTest::crash_report() {
  expect_unclean_exit();
  EXPECT_TRUE(eventually([&] { return !pd().running(); })) << "the PD lives";
  const auto reports = pd().journal().all<root::CrashReport>();
  EXPECT_EQ(reports.size(), 1u);
  return reports.empty() ? "" : reports.front().text;
}

bool PdTest::logs(std::string_view text) {
  const auto found = [&] { return pd().log().find(text) != std::string::npos; };
  return eventually([&] { return !pd().running() || found(); }) && found();
}

void PdTest::TearDown() {
  stop();
  if (!HasFailure()) return;
  for (size_t index = 0; index < pds_.size(); ++index) {
    const auto& each = pds_[index];
    std::cerr << "---- log of PD " << each->pid() << " ----\n" << each->log();
    std::cerr << "---- its output ----\n" << each->output();
    for (const auto& report : each->journal().all<root::CrashReport>())
      print_crash(report.text, shells_[index]);
  }
}

int error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const apps::Error& error) {
    return error.code();
  }
  return OMN_SUCCESS;
}

void on_threads(int count, const std::function<void(int)>& body) {
  std::latch ready(count);
  std::vector<std::jthread> threads;
  for (int index = 0; index < count; ++index) {
    threads.emplace_back([&, index] {
      ready.arrive_and_wait();
      body(index);
    });
  }
}

}  // namespace ravix::test
