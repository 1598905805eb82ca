// The built-in interface through which the application processor hands memory to the process.
#pragma once

#include <cstdint>

#include "remote.h"

namespace ravix {

int zint_process_group_skel_invoke(uint32_t sc, remote_arg* args);

// Only the root PD can end a process this way: the answer is OMN_ERR_UNSUPPORTED.
int zint_process_group_destroy(uint32_t pid);

}  // namespace ravix
