// The root PD, as the PD process needs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip/ram.h"
#include "chip/unique_fd.h"
#include "root/device_config.h"

namespace ravix::root {

// What the application chose for this PD.
struct PdSetup {
  std::string name = "ravix_shell";
  int32_t application_pid = 0;
  uint32_t mode = 0;
  std::vector<uint8_t> attributes;  // the attribute buffer, count word first; may be empty
  chip::Extent timeline;            // a buffer in the chip's RAM; empty for no timeline
  bool record_cache_calls = false;
};

// Fills Kavo's settings, registers the root PD's drivers, and sends all that they and the console
// are told to the Journal that has this file. Call it before kavo_host::run(). Throws
// std::system_error when the journal cannot be mapped.
void install(const DeviceConfig& device, const PdSetup& pd, chip::UniqueFd journal_file);

}  // namespace ravix::root
