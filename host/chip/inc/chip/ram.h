// The chip's RAM. Each part is a sparse memory file: the application processor's memory, which the
// application creates and shares with the PD, and the DSP's own, which only the PD process holds.
#pragma once

#include <sys/types.h>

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

// One memory file, which backs the physical addresses of `covered` from its first byte on.
class Ram {
 public:
  // Throws std::system_error.
  static Ram create(Extent covered, const char* name);
  Ram(UniqueFd file, Extent covered) : file_(std::move(file)), covered_(covered) {}

  [[nodiscard]] int fd() const { return file_.get(); }
  [[nodiscard]] bool contains(Extent extent) const;

  // Maps whole pages, shared, with mmap's `protection`; over `fixed` when that is given. Returns
  // nullptr on failure. The caller unmaps.
  [[nodiscard]] void* map(Extent extent, int protection, void* fixed = nullptr) const;
  // Stores bytes without mapping them, which spares a fault for each new page. False on failure.
  [[nodiscard]] bool write(uint64_t address, std::span<const uint8_t> bytes) const;
  // Gives the pages back to the host. They read as zeros afterwards.
  void discard(Extent extent) const;

 private:
  [[nodiscard]] off_t offset_of(Extent extent) const;

  UniqueFd file_;
  Extent covered_;
};

}  // namespace ravix::chip
