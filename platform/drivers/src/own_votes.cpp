#include "own_votes.h"

#include <cstdlib>
#include <utility>

#include "base/lock.h"
#include "drivers/power_votes.h"
#include "drivers/root_pd.h"
#include "voter.h"
#include "wire/process_attributes.h"

namespace ravix {
namespace {

constexpr uint8_t kOwnDcvsOption = 1;
constexpr uint32_t kOwnLatency = 1001;

// Each context is a one-byte block of the general heap.
struct OwnVotes {
  void* pd_context = nullptr;
  void* loading_context = nullptr;
  uint32_t loading_corner = ZAL_DCVS_VCORNER_MAX;
  uint32_t loading_references = 0;
};

// Held across the invocations too, so that the root PD hears of the changes in their order. It
// comes after the linker's lock and before the vote table's.
constinit Mutex mutex;
constinit OwnVotes gvote;

// The shell names itself rather than look at its callers, one of which may be a module.
[[gnu::noinline]] power::Voter shell() {
  return {power::SkelName(power::kShellName), dsp_address_or_zero(__builtin_return_address(0))};
}

int place_empty_vote(void* context) {
  return power::place_vote(shell(), context, {.type = ZAL_POWER_DCVS_V2});
}

int place_corner_vote(void* context, uint32_t corner) {
  ZAL_power_set_req request{.type = ZAL_POWER_DCVS_V2};
  request.dcvs_v2.dcvs_enable = 1;
  request.dcvs_v2.dcvs_option = kOwnDcvsOption;
  request.dcvs_v2.set_latency = 1;
  request.dcvs_v2.latency = kOwnLatency;
  request.dcvs_v2.set_dcvs_params = 1;
  request.dcvs_v2.target_corner = static_cast<uint8_t>(corner);
  return power::place_vote(shell(), context, request);
}

int ensure_context(void*& context) {
  if (!context) context = malloc(1);
  return context ? OMN_SUCCESS : fail(OMN_ERR_NOMEMORY);
}

// A context whose vote cannot be destroyed stays, for another try.
int withdraw(void*& context) {
  if (!context) return OMN_SUCCESS;
  RAVIX_TRY(power::destroy_vote(shell(), context));
  free(std::exchange(context, nullptr));
  return OMN_SUCCESS;
}

int withdraw_both() {
  RAVIX_TRY(withdraw(gvote.pd_context));
  RAVIX_TRY(withdraw(gvote.loading_context));
  gvote.loading_references = 0;
  return OMN_SUCCESS;
}

int add_loading_reference(const char* name) {
  RAVIX_TRY(ensure_context(gvote.loading_context));
  RAVIX_LOG(ZAL_LOG_HIGH, "Set loading vote for %s", name);
  if (++gvote.loading_references > 1) return OMN_SUCCESS;
  return place_corner_vote(gvote.loading_context, gvote.loading_corner);
}

int drop_loading_reference(const char* caller, const char* name) {
  if (!gvote.loading_context) return OMN_ERR_NOTREADY;
  if (gvote.loading_references == 0) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error: %s Resetting loading vote without a valid vote\n", caller);
    return OMN_SUCCESS;
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "Reset loading vote for %s", name);
  return --gvote.loading_references > 0 ? OMN_SUCCESS : place_empty_vote(gvote.loading_context);
}

// Unsigned code starts at a low corner.
uint32_t default_corner(const char* caller) {
  ProcessMode mode;
  if (const int code = ravix_get_process_attrs(&mode.word)) {
    RAVIX_LOG(ZAL_LOG_HIGH,
              "Warning %s: err=0x%x: process attribute query failed, unable to apply low DCVS "
              "voltage corner\n",
              caller, code);
    return ZAL_DCVS_VCORNER_DEFAULT;
  }
  if (!mode.has(kModeUnsigned) && !mode.has(kModeSystemUnsigned)) return ZAL_DCVS_VCORNER_DEFAULT;
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: Set DCVS corner to ZAL_DCVS_VCORNER_SVS2 \n", caller);
  return ZAL_DCVS_VCORNER_SVS2;
}

}  // namespace

int ravix_user_power_set_pd_vote() {
  ScopedLock lock(mutex);
  int code = ensure_context(gvote.pd_context);
  if (code == OMN_SUCCESS) code = place_corner_vote(gvote.pd_context, default_corner(__func__));
  if (code != OMN_SUCCESS) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed to set user pd vote \n", code, __func__);
    return code;
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: Default power vote done for User PD", __func__);
  return OMN_SUCCESS;
}

int ravix_user_power_reset_pd_vote(void* context) {
  ScopedLock lock(mutex);
  const bool is_own = context && (context == gvote.pd_context || context == gvote.loading_context);
  if (!gvote.pd_context || is_own) return OMN_SUCCESS;
  if (const int code = withdraw_both()) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed to reset user pd vote \n", code, __func__);
    return code;
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: Reset User PD default vote", __func__);
  return OMN_SUCCESS;
}

int ravix_user_power_set_loading_vote(const char* name) {
  ScopedLock lock(mutex);
  const int code = add_loading_reference(name);
  if (code != OMN_SUCCESS) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed to set loading vote for %s\n", code, __func__,
              name);
  }
  return code;
}

int ravix_user_power_reset_loading_vote(const char* name) {
  ScopedLock lock(mutex);
  const int code = drop_loading_reference(__func__, name);
  if (code != OMN_SUCCESS) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed to reset loading vote \n", code, __func__);
  }
  return code;
}

void set_loading_vote_corner(uint32_t corner) {
  ScopedLock lock(mutex);
  gvote.loading_corner = corner;
}

int ravix_user_power_set_vote(void* context, uint32_t corner) {
  if (context) ravix_user_power_reset_pd_vote(context);
  return place_corner_vote(context, corner);
}

int ravix_user_power_reset_vote(void* context) {
  if (context) ravix_user_power_reset_pd_vote(context);
  return place_empty_vote(context);
}

void power::forget_own_votes() {
  ScopedLock lock(mutex);
  free(gvote.pd_context);
  free(gvote.loading_context);
  gvote = {};
}

}  // namespace ravix
