// Binding an object: writing the results of its relocations into it. Failures are negative.
#pragma once

#include "object.h"

namespace ravix {

// Relocates the object and gives its pages their final protections; then likewise what it needs.
[[nodiscard]] int _rtld_relocate_objects(rtld_obj* obj, bool bind_now);

// The passes. The first writes other slots than the next two, so it may run beside them.
int _rtld_relocate_nonplt_objects(const rtld_obj& obj);
int _rtld_relocate_plt_lazy(const rtld_obj& obj);
int _rtld_relocate_plt_objects(const rtld_obj& obj);
// Only the TLS module ids, which is all that the shell's own image lacks.
int _rtld_relocate_tls(const rtld_obj& obj);

// Binds one PLT slot, on the thread that first calls through it. The target, or 0.
uint32_t _rtld_bind(const rtld_obj& obj, uint32_t index);

}  // namespace ravix
