// The votes that the PD places for itself, until a module votes, and the clean-up after a module.
#pragma once

#include <cstdint>

#include "ZAL/power.h"

namespace ravix {

// The default vote of the whole PD.
int ravix_user_power_set_pd_vote();
// Withdraws the PD's own votes, unless `context` is one of them.
int ravix_user_power_reset_pd_vote(void* context);

// Takes and drops a reference of the vote that speeds up loading. `name` is only logged.
int ravix_user_power_set_loading_vote(const char* name);
int ravix_user_power_reset_loading_vote(const char* name);
// The corner of later loading votes, in place of ZAL_DCVS_VCORNER_MAX.
void set_loading_vote_corner(uint32_t corner);

// A DCVS v2 vote in the shell's name, and the empty vote that takes its place.
int ravix_user_power_set_vote(void* context, uint32_t corner);
int ravix_user_power_reset_vote(void* context);

// Destroys every vote of a module that is being unloaded.
void ravix_release_skel_vote(const char* skel_name);

// Non-zero logs every vote.
void set_debug_logging_mode(uint32_t mode);
uint32_t get_debug_logging_mode();

// Ways of voting that a user PD does not offer: each answers OMN_ERR_BADREQUEST.
int ZAL_power_request_abs(int clock, int bus, int latency);
int ZAL_WFU_power_release();
int WFU_power_request();
int WFU_power_release();

}  // namespace ravix
