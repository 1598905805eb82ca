// The root PD, for tests that call the shell's code directly. The shell keeps its driver handles,
// so there is one root PD to a process.
#pragma once

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kavo/oxi.h"
#include "kavo_host/boot.h"
#include "kavo_host/driver.h"
#include "root/install.h"
#include "root/journal.h"

namespace ravix::test {

struct RootPd {
  explicit RootPd(const root::DeviceConfig& device = {}, const root::PdSetup& pd = {}) {
    root::install(device, pd, chip::UniqueFd(dup(journal.fd())));
    // This process is no PD: its threads serve many tests, and the device's limits on a PD's
    // threads are not theirs.
    const kavo_host::Settings unlimited;
    kavo_host::settings().max_threads = unlimited.max_threads;
    kavo_host::settings().priority_ceiling = unlimited.priority_ceiling;
  }

  root::Journal journal;
};

// Stands before an installed driver: records its invocations, and answers some in its place. Make
// it before the shell opens the driver, and use it from one thread.
class DriverTap : public kavo_host::Driver {
 public:
  using Invocation = std::vector<uint32_t>;

  static DriverTap& insert(const char* name) {
    const auto tap = std::make_shared<DriverTap>();
    tap->real_ = kavo_oxi_ohi4(0, KAVO_OXI_OPEN_DEVICE, KAVO_OXI_METHOD_OPEN, dsp_address(name));
    kavo_host::register_driver(name, tap);
    return *tap;
  }

  int open() override { return reachable ? 0 : -1; }

  int invoke(uint32_t method, kavo_host::Words words) override {
    Invocation w = invocations[method].emplace_back(words.rest().begin(), words.rest().end());
    if (answers.contains(method)) return answers[method](words);
    w.resize(KAVO_OXI_MAX_WORDS);
    return kavo_oxi_ohi12(0, real_, method, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]);
  }

  void answer(uint32_t method, int result) {
    answers[method] = [result](kavo_host::Words) { return result; };
  }

  bool reachable = true;
  std::map<uint32_t, std::function<int(kavo_host::Words)>> answers;  // by method
  std::map<uint32_t, std::vector<Invocation>> invocations;           // likewise

 private:
  int real_ = -1;
};

}  // namespace ravix::test
