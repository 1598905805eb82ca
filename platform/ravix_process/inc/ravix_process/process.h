// What other components may ask about the process. Every query is safe without a process record.
#pragma once

#include <cstdint>

namespace ravix {

struct invoke_msg;
struct invoke_process;

// Whether the process runtime has started and not yet stopped.
[[nodiscard]] bool process_exists();
// Whether the process has been told to exit, or has crashed.
[[nodiscard]] bool process_marked_exiting();

// The invocation layer's state; nullptr without a process.
[[nodiscard]] invoke_process* current_invoke_process();

// Two questions for the log sink; neither takes a lock or logs. Whether the calling thread was made
// for one of the application's listeners, and whether it holds the process mutex or the lock of the
// invocation layer's state.
[[nodiscard]] bool caller_serves_listener();
[[nodiscard]] bool process_locks_held_by_caller();

// As the application processor gave it; 0 when it did not.
[[nodiscard]] uint32_t application_pid();
// Whether the application processor lends memory for threads' stacks.
[[nodiscard]] bool ravix_is_tstack_flag_supported();

// This shell does not offer the migration to content-protected memory.
[[nodiscard]] constexpr bool ravix_uprocess_not_in_cpz() { return true; }

// Keeps a word for process dumps. OMN_ERR_BADPTR without a process.
int ravix_save_pd_dump_details(uint32_t value);

// The header of the invocation that the calling thread serves. OMN_ERR_NOTHREAD, logged, on a
// thread that serves none, such as one that a module made.
[[nodiscard]] int ravix_process_get_current_message(const invoke_msg** message);

}  // namespace ravix
