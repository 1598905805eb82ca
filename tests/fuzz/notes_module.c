// A small module with both kinds of note, for a seed.
#include "ZAL/module.h"

ZAL_LIBRARY_VERSION("libfuzzed.so", "1.2.3");
ZAL_LOAD_FLAGS("RTLD_GLOBAL");

int notes(int value) { return value; }
