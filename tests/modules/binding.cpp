// Calls into other modules, weak symbols, and lookups on the module's own behalf.
#include <cstring>

#include "ZAL/dl.h"
#include "arguments.h"

extern "C" {

int leaf(int);
__attribute__((weak)) int nowhere(int);
__attribute__((weak)) extern int nothing;
__attribute__((weak)) int contested(int) { return 1; }
__attribute__((weak)) int uncontested(int) { return 3; }

int integers(int) { return static_cast<int>(digits_of_integers(1, 2, 3, 4, 5, 6, 7)); }
int doubles(int) { return static_cast<int>(digits_of_doubles(1, 2, 3, 4, 5, 6, 7, 8, 9)); }
int variadic(int) { return static_cast<int>(digits_of_variadic(3, 4.0, 5.0, 6.0)); }
__attribute__((target("avx"))) int vector(int) {
  return static_cast<int>(digits_of_vector(__m256d{1, 2, 3, 4}));
}

int missing_weak_symbols(int) { return (&nowhere != nullptr) + (&nothing != nullptr); }
int weak_definitions(int) { return contested(0) * 10 + uncontested(0); }

// One digit each for this module's own function, a dependency's and the shell's: 1 when found.
int visible_from(int handle) {
  void* scope = reinterpret_cast<void*>(static_cast<intptr_t>(handle));
  return !!dlsym(scope, "integers") * 100 + !!dlsym(scope, "leaf") * 10 + !!dlsym(scope, "strlen");
}

int names_its_dependency(int) {
  Dl_info info;
  return dladdr(reinterpret_cast<const char*>(&leaf) + 1, &info) &&
         strcmp(info.dli_fname, "./libleaf.so") == 0 && strcmp(info.dli_sname, "leaf") == 0 &&
         info.dli_saddr == &leaf;
}
}
