/*
 * Passes a start function that just reports success and an empty stop function to the library
 * macro, and discards log and tracing calls.
 */
#include "exports/ntf.h"

#include "omn_errors.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

int ravix_ntf_init() { return OMN_SUCCESS; }
void ravix_ntf_deinit() {}

}  // namespace

RAVIX_PLATFORM_LIBRARY(ravix_ntf, ravix_ntf_init, ravix_ntf_deinit)

void ntf_log(const char*, ...) {}
void set_ntf_tracing_mode(bool) {}
void ntf_tracing_deinit() {}

}  // namespace ravix
