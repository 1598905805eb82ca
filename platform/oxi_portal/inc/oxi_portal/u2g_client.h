// Opening drivers by name, and the portal that their invocations can be routed through.
//
// Invocations go straight to the operating system until u2g_client_migrate. From then on, those of
// handles opened here travel over a message queue to a server process.
#pragma once

#include <cstdint>

#include "oxi_portal/driver.h"

namespace ravix {

// The driver's handle, or -1. Only the first 127 characters of the name count.
[[nodiscard]] int u2g_client_open(const char* name);
// A failure is only logged.
void u2g_client_close(int handle);
// Forgets a handle that the caller is going to close itself. It takes the lock.
void u2g_reset_client_handle_locked(int handle);

// Registers the one callback that runs when the portal's connection is lost.
int u2g_client_atexit(void (*callback)(void*), void* arg);

// Switches to the portal, and tells its server of every open handle.
int u2g_client_migrate();
// Suspends a running portal, and resumes it.
int u2g_client_stop();
int u2g_client_start(int pid);
// The bytes that the portal has read and written, and the time spent writing. Stores nothing unless
// the portal runs.
void u2g_client_stats(uint64_t* read, uint64_t* written, uint64_t* write_time_us);

}  // namespace ravix
