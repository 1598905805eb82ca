// Bringing Kavo up in a Linux process, and the host's hooks into the life of the PD.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "chip/ram.h"

namespace ravix::kavo_host {

struct Settings {
  int process_id = 5;
  uint32_t initial_heap_size = 4 << 20;
  uint32_t arch_version = 0x75;
  bool debug_enabled = false;
  // What the device allows the PD: its threads, created and not yet joined, and its highest
  // priority (1 is the highest; a ceiling that is no priority allows all).
  uint32_t max_threads = UINT32_MAX;
  uint32_t priority_ceiling = 1;
};

// Read without a lock: change them only before run().
Settings& settings();

// Uses the application's memory; call it before run(). Without it the process makes a file of its
// own for it. The DSP's memory is always the process's own.
void adopt_ram(chip::Ram ram);
const chip::Ram& ram();

// Runs `entry` on the PD's start-up thread, whose stack is low, and returns its result.
int run(const std::function<int()>& entry);

// Where kavo_printf's text goes instead of standard error. Set it before run().
void set_console(std::function<void(std::string_view)> console);

// Called by kavo_process_exit, newest first, just before the process ends.
void at_process_exit(std::function<void(int status)> action);
// Ends the process at once, with its threads and without the exit actions.
[[noreturn]] void end_process(int status);
// Called when the calling thread ends, newest first, while its thread-local blocks still exist.
void at_thread_exit(void (*action)(void*), void* arg);

// The PD is exiting: fails every cancellable futex wait, now and from now on.
void cancel_waits();
// Whether cancel_waits has been called.
[[nodiscard]] bool waits_cancelled();
// Sleeps in a cancellable futex wait on a word that nobody changes: for `microseconds`, or less
// once the PD is exiting. False when it is.
[[nodiscard]] bool sleep_unless_exiting(uint64_t microseconds);

// Models the hardware counting `events` on one PMU register.
void advance_pmu(int reg, uint32_t events);

}  // namespace ravix::kavo_host
