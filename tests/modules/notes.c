// It has notes, and a segment that is large enough for a reader job of its own.
#include "ZAL/module.h"

ZAL_LIBRARY_VERSION("libnotes.so", "1.2.3");
ZAL_LOAD_FLAGS("RTLD_GLOBAL");

static const unsigned char kTable[40000] = {[39999] = 42};

int notes(int index) { return kTable[index]; }
