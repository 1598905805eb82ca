// Raising exceptions.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

// Hands the calling thread to the PD's exception handler, which ends the PD.
KAVO_NORETURN void kavo_exception_raise_nonfatal(int cause);

KAVO_END_DECLS
