// The end of a module's thread-local storage. Its blocks come from kavo_thread_get_tls_base.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

// Frees every thread's block for a module whose code will not run again.
void kavo_release_module_tls(uint32_t module_id);

KAVO_END_DECLS
