#pragma once

namespace ravix {

// Tools recognise a few of this component's log lines by this source name and their line.
inline constexpr char kProcessSource[] = "ravix_dsp_process_user";

}  // namespace ravix
