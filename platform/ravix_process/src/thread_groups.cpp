#include "thread_groups.h"

#include <algorithm>

#include "base/error.h"
#include "kavo/thread.h"

namespace ravix {
namespace {

constexpr uint32_t kFewThreadGroups = 8;

// Completes a table with the framework group, whose ceiling is the default group's.
template <typename... Rest>
constexpr auto ceiling_table(uint8_t first, Rest... rest) {
  return std::array{first, static_cast<uint8_t>(rest)..., first};
}

using Table12 = std::array<uint8_t, kMaxThreadGroups>;
using Table8 = std::array<uint8_t, kFewThreadGroups>;

constexpr Table12 privileged_ceilings_TG12_2PG =
    ceiling_table(1, 22, 43, 64, 85, 106, 127, 148, 169, 190, 211);
constexpr Table12 unprivileged_ceilings_TG12_2PG =
    ceiling_table(64, 79, 95, 111, 127, 143, 159, 174, 190, 206, 222);
constexpr Table12 privileged_ceilings_TG12 =
    ceiling_table(1, 40, 50, 60, 100, 110, 120, 130, 140, 150, 160);
constexpr Table12 unprivileged_sys_unsigned_ceilings_TG12 =
    ceiling_table(32, 40, 50, 60, 100, 110, 120, 130, 140, 150, 160);
constexpr Table12 unprivileged_ceilings_TG12 =
    ceiling_table(64, 70, 80, 90, 130, 140, 150, 160, 170, 180, 190);
constexpr Table8 privileged_ceilings_TG8 = ceiling_table(1, 32, 64, 95, 127, 159, 190);
constexpr Table8 unprivileged_ceilings_TG8 = ceiling_table(64, 87, 111, 135, 159, 182, 206);

std::span<const uint8_t> ceilings_for(uint32_t count, bool system_unsigned_tables,
                                      ProcessMode mode) {
  const bool privileged = mode.has(kModePrivileged);
  if (count == kFewThreadGroups)
    return privileged ? privileged_ceilings_TG8 : unprivileged_ceilings_TG8;
  if (!system_unsigned_tables)
    return privileged ? privileged_ceilings_TG12_2PG : unprivileged_ceilings_TG12_2PG;
  if (privileged) return privileged_ceilings_TG12;
  const bool plain_unsigned = mode.has(kModeUnsigned) && !mode.has(kModeSystemUnsigned);
  return plain_unsigned ? unprivileged_ceilings_TG12 : unprivileged_sys_unsigned_ceilings_TG12;
}

constexpr uint16_t middle_of_band(uint32_t ceiling, uint32_t next_ceiling) {
  return static_cast<uint16_t>((ceiling + next_ceiling - 1) / 2);
}

}  // namespace

int ThreadGroups::configure(uint32_t count, bool system_unsigned_tables) {
  if (count != 1 && count != kFewThreadGroups && count != kMaxThreadGroups)
    return OMN_ERR_UNSUPPORTED;
  count_ = count;
  system_unsigned_tables_ = system_unsigned_tables;
  return OMN_SUCCESS;
}

void ThreadGroups::choose_ceilings(ProcessMode mode, uint32_t device_ceiling) {
  device_ceiling_ = static_cast<uint16_t>(std::min<uint32_t>(device_ceiling, KAVO_PRIORITY_LOWEST));
  if (count_ == 1) {
    RAVIX_LOG(ZAL_LOG_HIGH,
              "Thread group feature is disabled for this process, all threads will be created in a "
              "single thread group");
    return;
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "Number of thread groups for this process: %d", count_);
  ceilings_ = ceilings_for(count_, system_unsigned_tables_, mode);
}

GroupPriorities ThreadGroups::priorities(uint32_t group, bool listener,
                                         uint16_t default_priority) const {
  GroupPriorities result = in_bands(group, listener, default_priority);
  for (uint16_t& priority : std::span(result).first(count_))
    priority = std::max(priority, device_ceiling_);
  return result;
}

GroupPriorities ThreadGroups::in_bands(uint32_t group, bool listener,
                                       uint16_t default_priority) const {
  if (!enabled()) return {default_priority};

  const uint32_t framework = count_ - 1;
  const uint32_t lowest = framework - 1;
  GroupPriorities result{};
  for (uint32_t i = 0; i < lowest; ++i) result[i] = middle_of_band(ceilings_[i], ceilings_[i + 1]);
  result[lowest] = middle_of_band(ceilings_[lowest], KAVO_PRIORITY_LOWEST);
  result[framework] = group == framework ? default_priority : result[RAVIX_DEFAULT_THREAD_GROUP];
  // Every reverse invocation of the PD waits for a listener.
  if (listener && group == RAVIX_DEFAULT_THREAD_GROUP) result[group] = ceilings_[group];
  return result;
}

}  // namespace ravix
