// The chip's RAM: one sparse memory file that the application process and the PD process both hold.
#pragma once

#include <cstdint>
#include <span>

#include "chip/unique_fd.h"

namespace ravix::chip {

// A range of physical addresses. Where a stream id matters it rides in the top byte of `address`.
struct Extent {
  uint64_t address = 0;
  uint64_t size = 0;
};

// The DSP's own memory, which Kavo hands out. It has no stream id.
inline constexpr Extent kDspMemory{0x1000'0000, 0x1000'0000};
// The application processor's memory: all that it shares or lends comes from here.
inline constexpr Extent kAppsMemory{0x2000'0000, 0xe000'0000};

// Whether all of the range is the application processor's memory, whatever its stream id.
[[nodiscard]] bool is_application_memory(Extent extent);

class Ram {
 public:
  // Throws std::system_error.
  static Ram create();
  explicit Ram(UniqueFd file) : file_(std::move(file)) {}

  [[nodiscard]] int fd() const { return file_.get(); }
  [[nodiscard]] static bool contains(Extent extent);

  // Maps whole pages, shared, with mmap's `protection`; over `fixed` when that is given. Returns
  // nullptr on failure. The caller unmaps.
  [[nodiscard]] void* map(Extent extent, int protection, void* fixed = nullptr) const;
  // Stores bytes without mapping them, which spares a fault for each new page. False on failure.
  [[nodiscard]] bool write(uint64_t address, std::span<const uint8_t> bytes) const;
  // Gives the pages back to the host. They read as zeros afterwards.
  void discard(Extent extent) const;

 private:
  UniqueFd file_;
};

}  // namespace ravix::chip
