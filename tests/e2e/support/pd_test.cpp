#include "pd_test.h"

#include <iostream>
#include <latch>
#include <thread>

namespace ravix::test {

apps::Pd& PdTest::start(apps::PdOptions options) {
  stop();
  if (options.shell.empty()) options.shell = RAVIX_TEST_SHELL;
  options.capture_output = true;
  pds_.push_back(std::make_unique<apps::Pd>(options));
  checked_ = false;
  unclean_expected_ = false;
  return *pds_.back();
}

apps::Pd& PdTest::pd() { return pds_.empty() ? start() : *pds_.back(); }

void PdTest::stop() {
  if (std::exchange(checked_, true)) return;
  const apps::ExitStatus status = pd().stop();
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

bool PdTest::logs(std::string_view text) {
  const auto found = [&] { return pd().log().find(text) != std::string::npos; };
  return eventually([&] { return !pd().running() || found(); }) && found();
}

void PdTest::TearDown() {
  stop();
  if (!HasFailure()) return;
  for (const auto& each : pds_) {
    std::cerr << "---- log of PD " << each->pid() << " ----\n" << each->log();
    std::cerr << "---- its output ----\n" << each->output();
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
