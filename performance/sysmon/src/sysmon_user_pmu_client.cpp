// Performance counters and the user trace. The tables have no lock: modules use them from one
// thread at a time.
#include <algorithm>
#include <array>

#include "base/lock.h"
#include "base/log.h"
#include "kavo/system.h"
#include "oxi_portal/u2g_client.h"
#include "wire/sysmon.h"

namespace ravix {
namespace {

// A driver that is opened on first use, and never closed.
template <typename Method>
class LazyDriver {
 public:
  // It has to be constexpr for the constinit drivers below; nothing is opened until get() is
  // called.
  constexpr explicit LazyDriver(const char* name) : name_(name) {}

  // The mutex covers only the opening, and the handle is returned by value, so calls on the driver
  // run outside the lock. A failed open leaves the driver closed and the next call tries again, so
  // callers must test is_open().
  Driver<Method> get() {
    ScopedLock lock(mutex_);
    if (!driver_.is_open()) driver_ = Driver<Method>(u2g_client_open(name_));
    return driver_;
  }

 private:
  const char* name_;
  Mutex mutex_;
  Driver<Method> driver_;
};

// One registered event. `context_id` names the one-counter group behind it, which goes back to the
// driver when `references` falls to 0.
struct EventEntry {
  uint16_t event;
  int32_t context_id;
  uint32_t references;  // 0 when the entry is free
};

// Which of Kavo's PMU registers each counter is.
constexpr std::array<int, kPmuCounters> kCounterRegisters{0, 1, 2, 3, 6, 7, 8, 9};

constinit LazyDriver<PmuMethod> pmu(kPmuDriverName);
constinit LazyDriver<EtmMethod> etm(kEtmDriverName);
// Indexed by context id. An emptied record has a count of 0, so reading it copies no values.
constinit std::array<PmuGroupRecord, kPmuContexts> pmu_ctx_map{};
constinit std::array<EventEntry, kPmuCounters> pmu_event_config{};  // by counter

// The cast turns a negative id into a huge one, so a single comparison refuses both -1 and ids
// past the end.
bool is_context_id(int32_t id) { return static_cast<uint32_t>(id) < kPmuContexts; }

// Counter 4, for example, reads register 6. The range test also serves callers: isRegistered gives
// kPmuCounters for an unknown event, which ends here as ZAL_PMU_NO_VALUE.
uint32_t user_read_gpmu(uint32_t counter) {
  return counter < kPmuCounters ? kavo_pmu_get(kCounterRegisters[counter]) : ZAL_PMU_NO_VALUE;
}

// The event's counter, or kPmuCounters when it is not registered.
uint32_t isRegistered(uint16_t event) {
  // The reference test is needed because a freed entry keeps its old event number, and an unused
  // one holds event 0.
  const auto found = std::find_if(
      pmu_event_config.begin(), pmu_event_config.end(),
      [event](const EventEntry& entry) { return entry.event == event && entry.references != 0; });
  return static_cast<uint32_t>(found - pmu_event_config.begin());
}

int switch_etm(EtmMethod method) {
  const auto driver = etm.get();
  return driver.is_open() ? driver.invoke(method) : ZAL_PMU_FAILED;
}

}  // namespace

extern "C" {

int __ZAL_register_pmu_group(ZAL_pmu_group* group) {
  if (!group || group->count == 0 || group->count > ZAL_PMU_GROUP_SIZE) return ZAL_PMU_FAILED;
  const auto driver = pmu.get();
  if (!driver.is_open()) {
    RAVIX_LOG(ZAL_LOG_ERROR, "ZAL_register_pmu: driver open failed");
    return ZAL_PMU_FAILED;
  }

  PmuGroupRecord record{.events = std::to_array(group->events), .count = group->count};
  int32_t id = -1;
  if (driver.invoke(PmuMethod::Register, &record, &id) != 0 || id < 0) return ZAL_PMU_REFUSED;
  // The id is about to index pmu_ctx_map. One that does not fit is given back, or the driver would
  // keep the group while nobody here knew of it.
  if (!is_context_id(id)) {
    driver.invoke(PmuMethod::Deregister, id);
    return ZAL_PMU_REFUSED;
  }
  // The count is the caller's, checked above, and not the one in the record that the driver was
  // handed. Reading relies on it to stay within the group's arrays.
  pmu_ctx_map[id] = {record.events, record.counters, group->count};
  group->context_id = id;
  return OMN_SUCCESS;
}

int __ZAL_deregister_pmu_group(int context_id) {
  if (!is_context_id(context_id)) return ZAL_PMU_FAILED;
  const auto driver = pmu.get();
  if (!driver.is_open()) {
    RAVIX_LOG(ZAL_LOG_ERROR, "ZAL_deregister_pmu: driver open failed");
    return ZAL_PMU_FAILED;
  }
  const int code = driver.invoke(PmuMethod::Deregister, context_id);
  // The record is emptied whatever the driver answered.
  pmu_ctx_map[context_id] = {};
  return code;
}

int __ZAL_read_pmu_group(ZAL_pmu_group* group) {
  if (!group || !is_context_id(group->context_id)) return ZAL_PMU_FAILED;
  const PmuGroupRecord& record = pmu_ctx_map[group->context_id];
  // Reads the registers directly, without calling the driver. Values past the count are left as
  // they were.
  std::transform(record.counters.begin(), record.counters.begin() + record.count, group->values,
                 user_read_gpmu);
  return OMN_SUCCESS;
}

int __ZAL_register_pmu_event(uint16_t event) {
  if (const uint32_t counter = isRegistered(event); counter < kPmuCounters) {
    ++pmu_event_config[counter].references;
    return OMN_SUCCESS;
  }
  ZAL_pmu_group group{.count = 1, .events = {event}};
  if (__ZAL_register_pmu_group(&group) != OMN_SUCCESS) return ZAL_PMU_FAILED;
  const uint32_t counter = pmu_ctx_map[group.context_id].counters[0];
  // A group may hold a counter number that is out of range, but here it would index
  // pmu_event_config, so the group is given back instead.
  if (counter >= kPmuCounters) {
    __ZAL_deregister_pmu_group(group.context_id);
    return ZAL_PMU_FAILED;
  }
  pmu_event_config[counter] = {event, group.context_id, 1};
  return OMN_SUCCESS;
}

int __ZAL_deregister_pmu_event(uint16_t event) {
  const uint32_t counter = isRegistered(event);
  if (counter == kPmuCounters) return ZAL_PMU_FAILED;
  EventEntry& entry = pmu_event_config[counter];
  // Only the last of several registrations releases the counter.
  if (--entry.references == 0) __ZAL_deregister_pmu_group(entry.context_id);
  return OMN_SUCCESS;
}

uint32_t __ZAL_read_pmu_event(uint16_t event) { return user_read_gpmu(isRegistered(event)); }

int __ZAL_user_etm_enable() { return switch_etm(EtmMethod::Enable); }
int __ZAL_user_etm_disable() { return switch_etm(EtmMethod::Disable); }

}  // extern "C"

}  // namespace ravix
