// Tells the root PD about modules and their calls, for its adaptive quality of service.
#pragma once

#include <cstdint>

namespace ravix {

// Beware: 0 means supported.
int is_adaptive_qos_supported();

// The module table's hooks.
int rpctrace_notify_mod_open(const char* name, uint32_t name_size, void* handle,
                             uint32_t load_address, uint32_t load_size);
int rpctrace_notify_mod_close(void* handle);
int rpctrace_notify_method_start(uint32_t handle, uint32_t method);
int rpctrace_notify_method_end(uint32_t handle, uint32_t method);

// The runtime linker's hooks.
int rpctrace_notify_rtld_open(const char* path, uint32_t path_length, void* handle,
                              uint32_t load_address, uint32_t load_size);
int rpctrace_notify_rtld_close(void* handle);

}  // namespace ravix
