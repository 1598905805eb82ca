// What a fuzz target defines, and what it may rely on.
//
// A target runs on a Kavo thread, in a started process (process.h) with the checked heap in place
// of the shell's own. An input that leaves blocks or mappings behind each time it runs is a
// failure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "root/device_config.h"

namespace ravix::fuzz {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

struct Target {
  root::DeviceConfig (*device)() = [] { return root::DeviceConfig{}; };
  void (*set_up)() = [] {};
  // Good inputs, made from the real thing. The program stops if the shell refuses one of them.
  std::vector<Bytes> (*seeds)();
  // Whether the shell accepted the input.
  bool (*run)(ByteView input);
  // The input is full of offsets and lengths, so most mutations should move nothing.
  bool keep_layout = true;
};

extern const Target kTarget;

// True for one input in sixteen, always the same ones. Those get what is too slow for all of them:
// every log line, worker threads, real page protections.
bool thorough();

// Ends the program as a finding.
void require(bool holds, const char* expectation);

}  // namespace ravix::fuzz
