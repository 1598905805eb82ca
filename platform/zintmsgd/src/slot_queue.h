// The slot queue: records wait in a lent buffer, and the thread "msgd" sends them one by one.
#pragma once

#include "loan.h"
#include "wire/forwarded_log.h"

namespace ravix::zintmsgd {

enum class WhenFull { Wait, Drop };

namespace slot_queue {

// The caller keeps starts and stops from overlapping. The buffer must hold at least one record.
[[nodiscard]] int start(const LoanRequest& request, uint64_t& application_address);
// Turns waiting writers away, lets the worker finish, and returns the buffer. Harmless when off.
void stop();
// Gives the worker a moment to finish, and takes no lock.
void abandon();

[[nodiscard]] bool is_on();
[[nodiscard]] bool caller_is_worker();

// A line that cannot wait for a slot is dropped and counted.
void push(const zintmsgd_msg_slot& record, WhenFull when_full);
// From now on no line waits for a slot.
void stop_waiting();

}  // namespace slot_queue
}  // namespace ravix::zintmsgd
