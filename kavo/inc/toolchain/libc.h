// The calls of the toolchain's C library that end in the shell's own back ends (sys_open, sys_mmap
// and their kin). They have a namespace because the host's C library owns the plain names.
#pragma once

#include <cstdint>

namespace ravix {
struct FileStatus;
}

namespace ravix::libc {

inline constexpr int kOpenBinary = 0x8000;

inline constexpr int kSeekSet = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

// Each gives -1, and sets errno, on failure.
int open(const char* path, int flags);
int close(int fd);
int32_t read(int fd, void* buffer, uint32_t count);
int32_t write(int fd, const void* buffer, uint32_t count);
int32_t lseek(int fd, int32_t offset, int whence);
int stat(const char* path, FileStatus* status);

// Addresses are DSP addresses, and `protection` is KAVO_PERM_*.
uint32_t mmap(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags, int fd,
              uint32_t offset);
int munmap(uint32_t address, uint32_t length);
int mprotect(uint32_t address, uint32_t length, uint32_t protection);

}  // namespace ravix::libc
