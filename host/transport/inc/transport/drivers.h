// The PD's end of the transport.
#pragma once

#include "transport/channel.h"
#include "transport/link.h"

namespace ravix::transport {

// The PD's exit status when its application has died.
inline constexpr int kOrphanedStatus = 3;

// Registers the thread-queue, kernel-memory and signal drivers and starts to serve `link`; the
// process ends when the application does. Call it once, after Kavo has adopted the application's
// RAM. The calls' process id is that of the process at the link's other end.
void install_drivers(Channel& channel, Link link);

}  // namespace ravix::transport
