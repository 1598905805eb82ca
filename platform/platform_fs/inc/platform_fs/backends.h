// The back ends of the C library's file calls. Each gives -1, and sets errno, on failure.
#pragma once

#include <cstdint>

namespace ravix {

int sys_open(const char* path, int flags);
// 0, or the error code.
int sys_close(int fd);
// The number of bytes that were not read.
int32_t sys_read(int fd, void* buffer, int32_t length);
// The number of bytes that were not written.
int32_t sys_write(int fd, const void* buffer, int32_t length);
// `offset` counts from the start of the file. Any result but -1 is success.
int sys_seek(int fd, int32_t offset);
int32_t sys_ftell(int fd);
int32_t sys_flen(int fd);

}  // namespace ravix
