// The two forms of the interface through which the application processor controls its PD.
#pragma once

#include "remote.h"

namespace ravix {

int zint_current_process_skel_invoke(uint32_t sc, remote_arg* args);
int zint_current_process1_skel_handle_invoke(remote_handle64 handle, uint32_t sc, remote_arg* args);

}  // namespace ravix
