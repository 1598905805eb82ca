// The modules' votes.
#include "base/frames.h"
#include "base/panic.h"
#include "drivers/power_votes.h"
#include "rtld/dl.h"
#include "sysmon/sysmon.h"
#include "voter.h"

namespace ravix::power {
namespace {

constexpr char kSetOperation[] = "ZAL_power_set";
constexpr char kDestroyOperation[] = "ZAL_power_destroy_client";

// Who called the function that owns `frame`. The caller's own caller comes first, so that a vote
// made through a helper library goes to the module that asked for it. This takes the linker's lock.
Voter get_skel_name_from_lr(const void* frame) {
  FrameWalker walker(frame);
  const uint32_t inner = walker.return_address();
  walker.next();
  const uint32_t outer = walker.return_address();

  bool in_shell = false;
  for (const uint32_t address : {outer, inner}) {
    SkelName name;
    if (!ravix_get_skel_name(address, name.text, SkelName::kSize)) continue;
    if (strcmp(name.text, kShellObjectPath) != 0) return {name, outer};
    in_shell = true;
  }
  if (in_shell) return {SkelName(kShellName), outer};
  RAVIX_LOG(ZAL_LOG_ERROR, "ERROR:%s: Not able to retrive skel name from lr0 0x%p & lr1 0x%p",
            __func__, inner, outer);
  return {std::nullopt, outer};
}

void* internal_context_of(const Voter& voter, void* context) {
  return voter.name ? find_client(*voter.name, context) : nullptr;
}

int request_deadline_dcvs(const Voter& voter, void* context, const ZAL_power_set_req& request) {
  const int code = sysmon_deadline_driven_dcvs_request(internal_context_of(voter, context), context,
                                                       request.payload);
  return code == OMN_SUCCESS ? OMN_SUCCESS : OMN_ERR_SYSMON;
}

int log_bad_parameter(int code, const char* operation, const char* parameter) {
  RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed, %s bad parameter \n", code, operation,
            parameter);
  return code;
}

int log_failed_destroy(int code, void* context, void* internal_context = nullptr) {
  RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for context 0x%p with internal_ctx 0x%p\n", code,
            kDestroyOperation, context, internal_context);
  return code;
}

int refuse_unknown_context(const Voter& voter, void* context) {
  if (!voter.name || !log_other_users(*voter.name, context)) {
    return log_failed_destroy(fail(OMN_ERR_BADSTATE), context);
  }
  RAVIX_LOG(ZAL_LOG_ERROR, "ASSERT: %s: called for shared context 0x%p, which is invalid\n",
            kDestroyOperation, context);
  return OMN_ERR_NOTALLOWED;
}

}  // namespace

int place_vote(const Voter& voter, void* context, const ZAL_power_set_req& request) {
  const root_pd::Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  if (!context) return log_bad_parameter(OMN_ERR_BADCONTEXT, kSetOperation, "context");

  const SkelName name = voter.name.value_or(SkelName());
  const Registration client = voter.name ? register_client(name, context) : Registration();
  if (!client.internal_context && !is_process_exiting(0)) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "ASSERT: %s: Not able to create internal context for the user context 0x%p skel %s\n",
              kSetOperation, context, name.text);
    return voter.name ? OMN_ERR_NOSTACKMEMORY : OMN_ERR_BADSTATE;
  }
  log_vote(request, context, name, client.internal_context);

  const int code = driver.invoke(PlatformMethod::PowerSet, &request,
                                 root_pd::kSizeOf<ZAL_power_set_req>, client.internal_context,
                                 name.text, voter.name ? SkelName::kSize : 0, voter.address);
  // An earlier vote of this client still stands, and needs its record to be destroyed.
  if (code != OMN_SUCCESS && client.is_new) remove_client(name, context);
  return code;
}

int destroy_vote(const Voter& voter, void* context) {
  const root_pd::Connection driver;
  if (!driver) return log_failed_destroy(fail(OMN_ERR_NODRIVER), context);
  if (!context) return log_failed_destroy(fail(OMN_ERR_BADCONTEXT), context);

  void* const internal_context = internal_context_of(voter, context);
  if (!internal_context && !is_process_exiting(0)) return refuse_unknown_context(voter, context);
  if (const int code = end_vote(driver, internal_context, context)) {
    return log_failed_destroy(code, context, internal_context);
  }
  if (internal_context) remove_client(*voter.name, context);
  return OMN_SUCCESS;
}

extern "C" {

// This and ZAL_power_destroy_client find their caller from their own frame, so they need one.
[[gnu::noinline]] int ZAL_power_set(void* context, ZAL_power_set_req* request) {
  if (!root_pd::Connection()) return OMN_ERR_NODRIVER;
  if (!request) return log_bad_parameter(OMN_ERR_BADPARM, __func__, "request");
  if (!context) return log_bad_parameter(OMN_ERR_BADCONTEXT, __func__, "context");
  if (request->type == ZAL_POWER_WFU) return OMN_SUCCESS;

  ravix_user_power_reset_pd_vote(context);
  if (request->type == ZAL_POWER_LINELOCK || request->type == ZAL_POWER_LINELOCK2) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s linelock request type %d not supported ", __func__, request->type);
    return ZAL_POWER_LINELOCK_REFUSED;
  }
  const Voter voter = get_skel_name_from_lr(__builtin_frame_address(0));
  return request->type == ZAL_POWER_DEADLINE_DCVS ? request_deadline_dcvs(voter, context, *request)
                                                  : place_vote(voter, context, *request);
}

[[gnu::noinline]] int ZAL_power_destroy_client(void* context) {
  return destroy_vote(get_skel_name_from_lr(__builtin_frame_address(0)), context);
}

int ZAL_power_get(void* context, ZAL_power_state* response) {
  const root_pd::Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  if (!response) return log_bad_parameter(OMN_ERR_BADPARM, __func__, "response");
  if (context) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s context 0x%p is ignored, response is at system level \n",
              __func__, context);
  }
  return driver.invoke(PlatformMethod::PowerGet, response, root_pd::kSizeOf<ZAL_power_state>);
}

}  // extern "C"

}  // namespace ravix::power

void ravix::ravix_release_skel_vote(const char* skel_name) {
  if (is_process_exiting(0)) return;
  if (const root_pd::Connection driver; driver) {
    power::end_all_votes(driver, power::SkelName(skel_name));
  }
}
