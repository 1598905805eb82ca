// Refers to every name of the shell's export lists, so it loads only if each can be bound. Its one
// method gives the number of those that did not get a DSP address.
#include "ZAL/module.h"

#define AS(name, entity) X(name)

#define X(name) extern void exported_##name(void) __asm__(#name);
#include "export_list.def"
#include "own_functions.def"
#include "pure_functions.def"
#include "stream_functions.def"
#undef X

static void (*const volatile kExports[])(void) = {
#define X(name) exported_##name,
#include "export_list.def"
#include "own_functions.def"
#include "pure_functions.def"
#include "stream_functions.def"
};

ZAL_SKELETON(exports) {
  int unbound = 0;
  for (unsigned i = 0; i < sizeof kExports / sizeof *kExports; ++i)
    unbound += !kExports[i] || (uintptr_t)kExports[i] > UINT32_MAX;
  return unbound;
}
