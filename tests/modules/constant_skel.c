// Answers every call with a constant, which lies in its code as an immediate operand.
#include "ZAL/module.h"

ZAL_SKELETON(constant) { return 0x5eed1234; }
