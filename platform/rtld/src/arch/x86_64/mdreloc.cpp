// Lazy binding on x86-64, whose PLT pushes GOT word 1 and then jumps through word 2.
#include <cerrno>
#include <cstring>

#include "arch/arch.h"
#include "base/assert.h"
#include "relocate.h"

namespace ravix::arch {

extern "C" {

// The trampolines, for processors with and without vector registers wider than 128 bits.
void _rtld_bind_start();
void _rtld_bind_start_narrow();

// Their way into the linker. A call that has no target cannot go on, so it ends the PD.
uintptr_t _rtld_bind_or_stop(const rtld_obj* obj, uint32_t index) {
  const int callers_errno = errno;
  const uint32_t target = _rtld_bind(*obj, index);
  if (target == 0) RAVIX_FATAL("a lazily bound function has no definition");
  errno = callers_errno;
  return target;
}
}

constexpr uint16_t kMachine = 62;

void _rtld_setup_pltgot(const rtld_obj& obj) {
  const struct {
    const rtld_obj* obj;
    void (*binder)();
  } words = {&obj, __builtin_cpu_supports("avx") ? _rtld_bind_start : _rtld_bind_start_narrow};
  memcpy(obj.plt_got + sizeof(void*), &words, sizeof(words));
}

}  // namespace ravix::arch
