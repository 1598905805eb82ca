// Cross-processor signals: numbered events that one processor raises and the other waits for.
//
// Every call gives OMN_ERR_BADPARM for another domain than DSPSIGNAL_DOMAIN_CPU or an id from
// DSPSIGNAL_NUM_SIGNALS on, and all but the first give OMN_ERR_NOSUCH for an id that is not in use.
#pragma once

#include <cstdint>

#include "wire/dspsignal.h"

namespace ravix {

inline constexpr uint32_t DSPSIGNAL_DOMAIN_CPU = 0xffff;
inline constexpr uint32_t DSPSIGNAL_TIMEOUT_NONE = 0xffffffff;

// The id starts neither raised nor cancelled. `flags` has no meaning.
[[nodiscard]] int dspsignal_create(uint32_t domain, uint32_t id, uint32_t flags);
// Cancels a waiter too.
int dspsignal_destroy(uint32_t domain, uint32_t id);

// Raises the id on the other processor, without waiting for it.
[[nodiscard]] int dspsignal_signal(uint32_t domain, uint32_t id);
// Takes a signal that the other processor has raised, before the call or during it. Gives
// OMN_ERR_TIMEOUT or, only if no signal is pending, OMN_ERR_INTERRUPTED: after a destroy or a
// cancel, or once the PD exits.
[[nodiscard]] int dspsignal_wait(uint32_t domain, uint32_t id, uint32_t timeout_us);
// Interrupts every wait, until the id is created again.
int dspsignal_cancel_wait(uint32_t domain, uint32_t id);

}  // namespace ravix
