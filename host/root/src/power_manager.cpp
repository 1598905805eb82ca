#include "power_manager.h"

namespace ravix::root {
namespace {

uint8_t corner_of(const ZAL_power_set_req& request) {
  const bool asks = request.type == ZAL_POWER_DCVS_V2 && request.dcvs_v2.set_dcvs_params;
  return asks ? request.dcvs_v2.target_corner : 0;
}

}  // namespace

int PowerManager::set(Words words) {
  const auto* given = take_record<const ZAL_power_set_req>(words);
  const uint32_t context = words.u32();
  const std::string_view name_buffer = take_text(words);
  const uint32_t caller = words.u32();
  if (!given) return OMN_ERR_BADPARM;
  if (context == 0) return OMN_ERR_BADCONTEXT;
  const ZAL_power_set_req request = *given;
  const std::string_view module = name_buffer.substr(0, name_buffer.find('\0'));

  const std::lock_guard lock(mutex_);
  corners_[context] = corner_of(request);
  journal_.write<Vote>(context, module, caller, request);
  return OMN_SUCCESS;
}

int PowerManager::get(Words words) {
  auto* response = take_record<ZAL_power_state>(words);
  if (!response) return OMN_ERR_BADPARM;
  ZAL_power_state state{.max_core_mhz = device_.max_core_mhz, .max_bus_mhz = device_.max_bus_mhz};
  {
    const std::lock_guard lock(mutex_);
    state.votes = static_cast<uint32_t>(corners_.size());
    for (const auto& [context, corner] : corners_) {
      state.corner = std::max<uint32_t>(state.corner, corner);
    }
  }
  *response = state;
  return OMN_SUCCESS;
}

int PowerManager::destroy(uint32_t context) {
  const std::lock_guard lock(mutex_);
  if (corners_.erase(context) == 0) return OMN_ERR_NOTFOUND;
  journal_.write<VoteDestroyed>(context);
  return OMN_SUCCESS;
}

}  // namespace ravix::root
