// What a new PD process finds in the chip's RAM.
#pragma once

#include <memory>

#include "apps/pd.h"
#include "shared_memory.h"

namespace ravix::apps {

// Writes the channel's launch record, and owns the memory that it names.
class LaunchData {
 public:
  // Throws Error.
  LaunchData(SharedMemory& memory, const PdOptions& options);

  [[nodiscard]] std::span<std::byte> timeline() const;

 private:
  std::shared_ptr<Allocation> attributes_;
  std::shared_ptr<Allocation> device_config_;
  std::shared_ptr<Allocation> timeline_;
};

}  // namespace ravix::apps
