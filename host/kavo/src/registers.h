// A thread's state in the terms of the DSP's registers. Each processor has its own definitions.
#pragma once

#include <ucontext.h>

#include "kavo/exception.h"

namespace ravix::kavo_host {

// The instruction that a signal interrupted, at its full width.
[[nodiscard]] const void* interrupted_instruction(const ucontext_t& context);

// Both fill in the registers alone, and trust none of them. Call the first in the signal handler.
[[nodiscard]] kavo_exception_info_t registers_at_fault(const ucontext_t& context, bool bad_fetch);
// The caller of the function whose frame this is, as it makes the call.
[[nodiscard]] kavo_exception_info_t registers_of_caller(const void* frame);

}  // namespace ravix::kavo_host
