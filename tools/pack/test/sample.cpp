// A module with something of everything that the packer converts.
#include <cmath>

#include "ZAL/module.h"

ZAL_LIBRARY_VERSION("libpack_sample.so", "1.2.3");
ZAL_LOAD_FLAGS("RTLD_NOW");

thread_local int calls;
double* const root_of_two = new double(std::sqrt(2.0));

ZAL_SKELETON(pack_sample) { return ++calls + static_cast<int>(std::pow(*root_of_two, sc)); }
