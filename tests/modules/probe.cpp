// Tells when any of its code runs. Its data is large enough to be hashed while it is being read.
#include "ZAL/module.h"
#include "lifetime.h"

#ifdef VERSION
ZAL_LIBRARY_VERSION("libprobe.so", VERSION);
#endif

ZAL_EXPORT const unsigned char probe_data[40000] = {1};

ZAL_EXPORT int probe() { return 0; }
