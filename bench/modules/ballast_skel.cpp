// A module of 1 MiB, for the load row. Nearly all of it is constants, which are signed like code.
#include "ZAL/module.h"

ZAL_EXPORT const unsigned char ballast[1 << 20] = {1};

ZAL_SKELETON(ballast) { return 0; }
