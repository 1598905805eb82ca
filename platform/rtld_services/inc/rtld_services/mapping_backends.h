// The back ends of the C library's mapping calls, which give the runtime linker its memory.
#pragma once

#include <cstdint>

namespace ravix {

// Anonymous memory (fd -1), or a read-only private copy of a part of a file. The hint and the flags
// are not honoured. -1 on failure.
uint32_t sys_mmap(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags, int fd,
                  uint32_t offset);
int sys_munmap(uint32_t address, uint32_t length);
int sys_mprotect(uint32_t address, uint32_t length, uint32_t protection);

}  // namespace ravix
