// What a call reports through the trailer of its argument area. An area too short for a trailer
// gets no report.
#pragma once

#include "call.h"

namespace ravix {

// Makes a field visible to the application, unless the driver is going to copy the trailer back.
void publish(const Call& call, const void* field, uint32_t size);

enum class Direction { Inputs, Outputs };
void ravix_invoke_update_crc(const Call& call, Direction direction);

// Hands over the statistics record, which the call must have.
void ravix_invoke_update_perf(const Call& call);

// Completes a call whose caller watches the completion word. Returns Kavo's code for its flush.
[[nodiscard]] int ravix_early_response_done(const Call& call, uint64_t early_time, int result);

}  // namespace ravix
