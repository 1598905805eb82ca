// The C library's calls that only modules make, with the host's own argument types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravix::libc {

// Their results come from the user heap, since the module frees them.
char* strdup(const char* text);
char* strndup(const char* text, size_t limit);
void* reallocarray(void* block, size_t count, size_t size);

// A PD has no environment.
char* getenv(const char* name);

// Each ends the PD with a crash report.
[[noreturn]] void abort();
[[noreturn]] void exit(int status);
[[noreturn]] void assert_fail(const char* condition, const char* file, unsigned line,
                              const char* function);
[[noreturn]] void stack_chk_fail();
[[noreturn]] void cxa_pure_virtual();

// One-time initialisation of function-local statics. The compiler's code tests the first byte.
int cxa_guard_acquire(uint8_t* bytes);
void cxa_guard_release(uint8_t* bytes);
void cxa_guard_abort(uint8_t* bytes);

// Runs a thread_local's destructor when the thread ends, and keeps its module loaded until then.
int cxa_thread_atexit(void (*destructor)(void*), void* object, void* module);

}  // namespace ravix::libc
