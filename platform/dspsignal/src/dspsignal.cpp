/*
 * Implements the public signal calls on top of the session's table. An `Operation` carries the
 * call's name and arguments, checks them, gets the session and finds the entry under the table
 * mutex. Sending puts a message on the queue to the other processor, while an arriving signal is
 * set in the entry by the session's reader thread. A waiter looks its entry up under the table
 * mutex but sleeps without it, or the reader could not deliver.
 */
#include "dspsignal/dspsignal.h"

#include "ZAL_utils/trace.h"
#include "base/error.h"
#include "session.h"

namespace ravix {
namespace {

using namespace signals;

// One call of the interface. Its steps log under the call's name.
struct Operation {
  // The `__func__` of the public function. Inside a lambda or a helper `__func__` would name that
  // instead, so the name is passed along.
  const char* name;
  uint32_t domain;
  uint32_t id;

  // The arguments are checked first, so a bad call does not start the session.
  [[nodiscard]] int get_session(dspsignal_session*& session) const {
    if (domain != DSPSIGNAL_DOMAIN_CPU || id >= DSPSIGNAL_NUM_SIGNALS) return fail(OMN_ERR_BADPARM);
    return get_signals(session);
  }

  // Runs `action(session, entry)` under the table mutex, if the id is in use.
  template <typename Action>
  [[nodiscard]] int with_entry(const char* verb, Action action) const {
    // The mutex is held while `action` runs, so the action must be short: deliveries and all other
    // lookups wait for it.
    dspsignal_session* session = nullptr;
    RAVIX_TRY(get_session(session));
    ScopedLock lock(session->table_mutex);
    if (dspsignal_entry* entry = find_signal_locked(*session, id)) return action(*session, *entry);
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: Attempt to %s unused signal %u", name, verb, id);
    return fail(OMN_ERR_NOSUCH);
  }

  [[nodiscard]] int report(int code) const {
    if (code)
      RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (domain %d, ID %u)", code, name, domain, id);
    return code;
  }
};

// `create_mutex` is held to the end, so two callers cannot both allocate the same group. Id 300,
// for example, is entry 44 of group 1.
int create(const Operation& call) {
  dspsignal_session* session = nullptr;
  RAVIX_TRY(call.get_session(session));
  ScopedLock creating(session->create_mutex);

  // The heap may have to ask the application for memory, and signals must flow meanwhile.
  Group*& slot = session->groups[call.id / kGroupSize];
  // Reading the slot without the table mutex is sound because only this function writes it, under
  // `create_mutex`.
  Group* const group = slot ? slot : malloc_make<Group>().release();
  if (!group) return fail(OMN_ERR_NOMEMORY);

  // The new group becomes visible to lookups here. It stays in the table even if the call fails
  // further down.
  ScopedLock lock(session->table_mutex);
  slot = group;
  dspsignal_entry& entry = group->entries[call.id % kGroupSize];
  if (entry.in_use) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: Attempt to create signal %u already in use", call.name, call.id);
    return fail(OMN_ERR_INUSE);
  }
  // Entries are reused, and a destroy leaves the cancel bit set. Without this the first wait on
  // the new id would end at once.
  entry.signal.clear(kSignalBits);
  entry.in_use = true;
  return OMN_SUCCESS;
}

// Holding the entry's mutex lets one waiter at a time test and clear the bit, so a raised signal
// completes one wait. Since it is a single bit, two signals that arrive before a wait count as
// one.
int wait_on(dspsignal_entry& entry, const Operation& call, uint32_t timeout_us) {
  ScopedLock lock(entry.mutex);
  if (timeout_us == DSPSIGNAL_TIMEOUT_NONE)
    RAVIX_TRACE_AS(call.name, "Wait for signal %u", call.id);
  else
    RAVIX_TRACE_AS(call.name, "Wait for signal %u timeout %u", call.id, timeout_us);

  uint32_t bits = 0;
  const Woken woken = entry.signal.wait(bits, timeout_us);
  if (woken == Woken::kTimedOut) {
    RAVIX_TRACE_AS(call.name, "Signal %u timed out", call.id);
    return OMN_ERR_TIMEOUT;
  }
  // The signal is tested before the cancellation, so it wins when both are set. Only its own bit
  // is cleared, and the next wait then finds the cancellation.
  if (bits & SIGNAL_BIT_SIGNAL) {
    entry.signal.clear(SIGNAL_BIT_SIGNAL);
    RAVIX_TRACE_AS(call.name, "Signal %u completed", call.id);
    return OMN_SUCCESS;
  }
  // Else a destroy or a cancel has set the other bit, or the PD's exit ends the wait as a destroy
  // of the id would.
  RAVIX_TRACE_AS(call.name, "Signal %u canceled", call.id);
  return OMN_ERR_INTERRUPTED;
}

}  // namespace

int dspsignal_create(uint32_t domain, uint32_t id, uint32_t flags) {
  const int code = create({__func__, domain, id});
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (domain %d, ID %u, flags 0x%x)", code, __func__,
              domain, id, flags);
  } else {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: Signal %u created", __func__, id);
  }
  return code;
}

int dspsignal_destroy(uint32_t domain, uint32_t id) {
  const Operation call{__func__, domain, id};
  return call.report(call.with_entry("destroy", [&](dspsignal_session&, dspsignal_entry& entry) {
    // A waiter may still be using the entry when it is woken. That is allowed, since groups are
    // never freed.
    entry.signal.set(SIGNAL_BIT_CANCEL);
    entry.in_use = false;
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: Signal %u destroyed", call.name, id);
    return OMN_SUCCESS;
  }));
}

int dspsignal_signal(uint32_t domain, uint32_t id) {
  const Operation call{__func__, domain, id};
  return call.report(call.with_entry("signal", [&](dspsignal_session& session, dspsignal_entry&) {
    RAVIX_TRACE_AS(call.name, "Send signal %u", id);
    const dspsignal_msg message{id};
    // Nothing is set in the local entry. The entry only proves that the id is in use, and a failed
    // send gives its code to the caller.
    if (const int code = kavo_mq_send(session.mq, &message, sizeof message))
      return RAVIX_FAIL(code, "kavo_mq_send failed with %d");
    RAVIX_TRACE_AS(call.name, "Signal %u sent", id);
    return OMN_SUCCESS;
  }));
}

int dspsignal_wait(uint32_t domain, uint32_t id, uint32_t timeout_us) {
  const Operation call{__func__, domain, id};
  // The pointer outlives the lock because groups are never freed. If the id is destroyed before
  // the sleep begins, the cancel bit is already set and ends the wait. `found` stays null when the
  // lookup fails, and `code` then keeps the reason.
  dspsignal_entry* found = nullptr;
  int code = call.with_entry("wait for", [&](dspsignal_session&, dspsignal_entry& entry) {
    found = &entry;
    return OMN_SUCCESS;
  });
  if (found) code = wait_on(*found, call, timeout_us);
  // A timeout and an interruption are ordinary ends of a wait, so they are not logged as errors.
  if (code != OMN_SUCCESS && code != OMN_ERR_INTERRUPTED && code != OMN_ERR_TIMEOUT) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (domain %d, ID %u, timeout %u)", code, __func__,
              domain, id, timeout_us);
  }
  return code;
}

int dspsignal_cancel_wait(uint32_t domain, uint32_t id) {
  const Operation call{__func__, domain, id};
  return call.report(
      call.with_entry("cancel wait for", [](dspsignal_session&, dspsignal_entry& entry) {
        // No wait clears this bit, so later waits are interrupted too, until a create clears it.
        entry.signal.set(SIGNAL_BIT_CANCEL);
        return OMN_SUCCESS;
      }));
}

}  // namespace ravix
