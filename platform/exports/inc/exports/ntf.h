// The tracing facility, which is compiled empty in a user PD.
#pragma once

namespace ravix {

void ntf_log(const char* format, ...);
void set_ntf_tracing_mode(bool enabled);
void ntf_tracing_deinit();

}  // namespace ravix
