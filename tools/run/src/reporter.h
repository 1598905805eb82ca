// Chooses what a module's author wants to see of all that the root PD is told, and prints it.
#pragma once

#include <ostream>
#include <string>

#include "root/device_config.h"
#include "root/events.h"

namespace ravix::run {

// Prints `text` with one line break at its end.
void print_line(std::ostream& out, std::string text);

// A listener for the PD's journal.
class Reporter {
 public:
  Reporter(std::ostream& out, const root::DeviceConfig& device, bool verbose)
      : out_(out), has_local_files_(!device.local_root.empty()), verbose_(verbose) {}

  void operator()(const root::Event& event) const;

 private:
  [[nodiscard]] bool is_routine(const std::string& error) const;

  std::ostream& out_;
  const bool has_local_files_;
  const bool verbose_;
};

}  // namespace ravix::run
