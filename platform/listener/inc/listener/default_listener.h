// The default listener, through which the application says that its services are up.
#pragma once

#include "remote.h"

namespace ravix {

// The process runtime registers these as overrides.
int zint_default_listener_skel_invoke(uint32_t sc, remote_arg* args);
int zint_default_listener1_skel_handle_invoke(remote_handle64 handle, uint32_t sc,
                                              remote_arg* args);

// Waits until the application's services are up.
int ravix_uprocess_group_wait();
// Always refused in a user PD.
int ravix_register_process_state_cb();

}  // namespace ravix
