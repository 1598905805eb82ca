// Only the runtime linker makes these calls. Modules may not bind them.
#include "rtld_services/mapping_backends.h"
#include "toolchain/libc.h"

namespace ravix::libc {

uint32_t mmap(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags, int fd,
              uint32_t offset) {
  return sys_mmap(hint, length, protection, flags, fd, offset);
}

int munmap(uint32_t address, uint32_t length) { return sys_munmap(address, length); }

int mprotect(uint32_t address, uint32_t length, uint32_t protection) {
  return sys_mprotect(address, length, protection);
}

}  // namespace ravix::libc
