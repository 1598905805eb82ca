// The module table: the directory through which every invocation reaches its code.
//
// It knows fixed handles, modules that are linked into the image and opened by name or URI, and
// modules that the runtime linker loads. Users start the platform library "mod_table".
#pragma once

#include <cstdint>
#include <span>

#include "remote.h"
#include "wire/handles.h"

namespace ravix {

// Registrations copy the name and last until the library stops. A URI must be in its canonical form
// (RAVIX_SESSION_URI). An override is preferred to a module file; the others stand in for a file
// that cannot be loaded. Of two registrations of one name, the later counts.
int mod_table_register_static_override(const char* name, skel_invoke_fn invoke);
int mod_table_register_static_override1(const char* uri, skel_handle_invoke_fn handle_invoke);
int mod_table_register_static(const char* name, skel_invoke_fn invoke);
int mod_table_register_static1(const char* uri, skel_handle_invoke_fn handle_invoke);

// Of two registrations of one handle, the second fails.
int mod_table_register_const_handle(uint32_t handle, const char* name, skel_invoke_fn invoke);
int mod_table_register_const_handle1(uint32_t handle, uint64_t handle64, const char* name,
                                     skel_handle_invoke_fn handle_invoke);

// Opens a module by name or URI. One that cannot be loaded still gives success, with `*handle` 0,
// the reason in `*load_error` (which may be null) and the linker's text in `dlerr`.
int mod_table_open(const char* uri, uint32_t* handle, std::span<char> dlerr, int32_t* load_error);
// Returns the skeleton's result, or OMN_ERR_BADHANDLE.
int mod_table_invoke(uint32_t handle, uint32_t sc, remote_arg* args);
// A module with invocations in flight is unloaded when the last of them returns.
int mod_table_close(uint32_t handle, std::span<char> dlerr, int32_t* unload_error);

// A loaded module was opened; `name` is its file name, in a buffer of `capacity` bytes.
using module_open_hook = int (*)(const char* name, uint32_t capacity, void* loader_handle,
                                 uint32_t load_address, uint32_t load_size);
// A close dropped a module's last reference. A module of the image has no loader handle.
using module_close_hook = int (*)(void* loader_handle);
// A method of an opened module starts, or has ended.
using module_method_hook = int (*)(uint32_t handle, uint32_t method);

// Replaces all four hooks. Any may be null, and their results are ignored.
int module_register_notify(module_open_hook open, module_close_hook close,
                           module_method_hook method_start, module_method_hook method_end);

}  // namespace ravix
