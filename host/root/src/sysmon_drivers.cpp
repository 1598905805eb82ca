#include "sysmon_drivers.h"

namespace ravix::root {

int PmuDriver::invoke(uint32_t method, Words words) {
  switch (PmuMethod{method}) {
    case PmuMethod::Register:
      return register_group(words);
    case PmuMethod::Deregister:
      return deregister_group(words.u32());
  }
  return OMN_ERR_UNSUPPORTED;
}

int PmuDriver::register_group(Words words) {
  auto* group = words.pointer<PmuGroupRecord>();
  auto* id = words.pointer<int32_t>();
  if (!group || !id) return OMN_ERR_BADPARM;
  const uint32_t count = group->count;
  if (count == 0 || count > ZAL_PMU_GROUP_SIZE) return OMN_ERR_BADPARM;

  const std::lock_guard lock(mutex_);
  Counters taken;
  for (const Counters& held : contexts_) taken |= held;
  if (taken.count() + count > kPmuCounters) return OMN_ERR_LIMIT;

  static_assert(kPmuContexts >= kPmuCounters, "a free counter must mean a free context");
  const auto context = std::find(contexts_.begin(), contexts_.end(), Counters{});
  for (uint8_t counter = 0, given = 0; given < count; ++counter) {
    if (taken[counter]) continue;
    context->set(counter);
    group->counters[given++] = counter;
  }
  *id = static_cast<int32_t>(context - contexts_.begin());
  journal_->write<CounterGroup>(*id, *group);
  return OMN_SUCCESS;
}

int PmuDriver::deregister_group(uint32_t id) {
  const std::lock_guard lock(mutex_);
  if (id >= kPmuContexts || contexts_[id].none()) return OMN_ERR_NOTFOUND;
  contexts_[id].reset();
  journal_->write<CounterGroup>(id, PmuGroupRecord{});
  return OMN_SUCCESS;
}

int EtmDriver::invoke(uint32_t method, Words) {
  const EtmMethod request{method};
  if (request != EtmMethod::Enable && request != EtmMethod::Disable) return OMN_ERR_UNSUPPORTED;
  journal_->write<EtmSwitch>(request == EtmMethod::Enable);
  return OMN_SUCCESS;
}

}  // namespace ravix::root
