// The operating-system library allocates from the shell's general heap, like the rest of the image.
#include "kavo/memory.h"

extern "C" void* __wrap_malloc(size_t size);
extern "C" void __wrap_free(void* block);

void* kavo_malloc(uint32_t size) { return __wrap_malloc(size); }
void kavo_free(void* block) { __wrap_free(block); }
