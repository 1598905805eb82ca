// One call of one module, in a PD of its own, with files as its buffers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ravix::run {

struct OutputFile {
  uint32_t size;
  std::filesystem::path path;
};

struct Job {
  std::vector<std::filesystem::path> library_path;
  std::filesystem::path device;  // the device configuration; empty for the defaults
  uint32_t mode = 0;
  std::string uri;
  uint32_t method = 0;
  std::vector<std::filesystem::path> inputs;
  std::vector<OutputFile> outputs;  // written only when the call returns 0
  bool verbose = false;
};

// Returns whether all went well. What the PD has to say, and why the job failed, goes to
// `messages`.
[[nodiscard]] bool perform(const Job& job, std::ostream& messages);

}  // namespace ravix::run
