// Thread groups: each has a band of priorities, and a call is served in its caller's group.
//
// Priority 1 is the highest. The last group is the framework's own, and shares group 0's band.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "wire/process_attributes.h"

namespace ravix {

inline constexpr uint32_t kMaxThreadGroups = 12;
inline constexpr uint32_t RAVIX_DEFAULT_THREAD_GROUP = 0;

// A thread's priority in each group.
using GroupPriorities = std::array<uint16_t, kMaxThreadGroups>;

class ThreadGroups {
 public:
  // Takes the root PD's configuration. OMN_ERR_UNSUPPORTED for a count that has no ceilings.
  [[nodiscard]] int configure(uint32_t count, bool system_unsigned_tables);
  // Enables the groups, when there is more than one. The mode word is the application's, and
  // chooses among the tables; the device's ceiling (0 for none) stands over every one of them.
  void choose_ceilings(ProcessMode mode, uint32_t device_ceiling);

  [[nodiscard]] uint32_t count() const { return count_; }
  [[nodiscard]] bool enabled() const { return !ceilings_.empty(); }

  // For a new thread whose first call is in `group`, which is below count(). None is above the
  // device's ceiling.
  [[nodiscard]] GroupPriorities priorities(uint32_t group, bool listener,
                                           uint16_t default_priority) const;

 private:
  [[nodiscard]] GroupPriorities in_bands(uint32_t group, bool listener,
                                         uint16_t default_priority) const;

  uint32_t count_ = 1;
  bool system_unsigned_tables_ = false;
  std::span<const uint8_t> ceilings_;  // the highest priority of each group's band
  uint16_t device_ceiling_ = 0;
};

}  // namespace ravix
