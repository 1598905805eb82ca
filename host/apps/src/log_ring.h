// The reader's side of the shared log ring.
#pragma once

#include <cstdint>
#include <string_view>

#include "apps/buffer.h"
#include "apps/log.h"

namespace ravix::apps {

// It keeps the memory, so it can still be read once the PD has returned it, or has died.
class LogRing {
 public:
  // `size` includes the offset word. Throws Error unless `memory` has that much.
  LogRing(Buffer memory, uint32_t size, LogCallback callback);

  // Delivers the lines of the next `bytes` that the PD wrote, except those that it has overwritten.
  void read(uint64_t bytes);
  // The same for the bytes that it wrote and never announced.
  void read_rest() { read(written_since_position()); }

 private:
  [[nodiscard]] uint64_t written_since_position() const;

  Buffer memory_;
  std::string_view area_;
  LogCallback callback_;
  uint64_t position_ = 0;  // in the area
};

}  // namespace ravix::apps
