// A process record and its built-in interfaces, over a transport that carries nothing.
#pragma once

namespace ravix::fuzz {

void start_process();

// While the transport is down, which it is at first, reverse calls fail and listeners do not wait.
void set_transport_up(bool up);

}  // namespace ravix::fuzz
