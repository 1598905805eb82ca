// The calls on file descriptors, over the shell's file layer.
#include <algorithm>
#include <cerrno>

#include "module_calls.h"
#include "platform_fs/backends.h"
#include "toolchain/libc.h"

namespace ravix::libc {
namespace {

// The back ends take a signed 32-bit length, and answer with what they did not transfer.
template <typename Backend, typename Buffer>
int32_t transfer(Backend backend, int fd, Buffer buffer, size_t count) {
  const auto length = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
  const int32_t left = backend(fd, buffer, length);
  return left < 0 ? -1 : length - left;
}

int32_t refuse(int error) {
  errno = error;
  return -1;
}

int32_t origin_of(int fd, int whence) {
  switch (whence) {
    case kSeekSet:
      return 0;
    case kSeekCurrent:
      return sys_ftell(fd);
    case kSeekEnd:
      return sys_flen(fd);
    default:
      return refuse(EINVAL);
  }
}

}  // namespace

int open(const char* path, int flags) { return sys_open(path, flags); }

int close(int fd) { return sys_close(fd) == 0 ? 0 : -1; }

int32_t read(int fd, void* buffer, uint32_t count) { return transfer(sys_read, fd, buffer, count); }

int32_t lseek(int fd, int32_t offset, int whence) {
  const int32_t origin = origin_of(fd, whence);
  if (origin < 0) return -1;
  int32_t target = 0;
  if (__builtin_add_overflow(origin, offset, &target) || target < 0) return refuse(EINVAL);
  return sys_seek(fd, target) == -1 ? -1 : target;
}

ssize_t module_read(int fd, void* buffer, size_t count) {
  return transfer(sys_read, fd, buffer, count);
}

ssize_t module_write(int fd, const void* buffer, size_t count) {
  return transfer(sys_write, fd, buffer, count);
}

off_t module_lseek(int fd, off_t offset, int whence) {
  if (offset != static_cast<int32_t>(offset)) return refuse(EOVERFLOW);
  return lseek(fd, static_cast<int32_t>(offset), whence);
}

}  // namespace ravix::libc
