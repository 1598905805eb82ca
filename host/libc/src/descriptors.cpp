// The calls on file descriptors, over the shell's file layer.
#include <fcntl.h>

#include <algorithm>
#include <string_view>

#include "files.h"
#include "module_calls.h"
#include "platform_fs/backends.h"
#include "toolchain/libc.h"

namespace ravix::libc {
namespace {

static_assert(O_WRONLY == kOpenWrite && O_RDWR == kOpenReadWrite && O_TRUNC == kOpenTruncate &&
              O_APPEND == kOpenAppend);

// The back ends take a signed 32-bit length, and answer with what they did not transfer.
template <typename Backend, typename Buffer>
int32_t transfer(Backend backend, int fd, Buffer buffer, size_t count) {
  const auto length = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
  const int32_t left = backend(fd, buffer, length);
  return left < 0 ? -1 : length - left;
}

int32_t read_some(int fd, char* buffer, size_t count) {
  if (is_dsp_address(buffer)) return transfer(sys_read, fd, buffer, count);
  std::array<char, kBounceSize> low;
  const int32_t moved = transfer(sys_read, fd, low.data(), std::min(count, low.size()));
  std::copy_n(low.data(), std::max(moved, 0), buffer);
  return moved;
}

int32_t write_some(int fd, const char* buffer, size_t count) {
  // Each write to a standard stream is one line of the log.
  if (buffer && is_standard_stream(fd)) {
    const size_t newline = std::string_view(buffer, count).find('\n');
    if (newline != std::string_view::npos) count = newline + 1;
  }
  if (is_dsp_address(buffer)) return transfer(sys_write, fd, buffer, count);
  std::array<char, kBounceSize> low;
  count = std::min(count, low.size());
  std::copy_n(buffer, count, low.data());
  return transfer(sys_write, fd, low.data(), count);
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

bool exists(const char* path) {
  FileStatus status{};
  return path && stat(path, &status) == 0;
}

constexpr int kMakeOrKeep = O_WRONLY | O_APPEND;
constexpr int kMakeOrEmpty = O_WRONLY | O_TRUNC;

// Opens a file only for what the open does to it, or tells about it.
bool touch(const char* path, int flags) {
  const int fd = open(path, flags);
  return fd >= 0 && close(fd) == 0;
}

}  // namespace

int open(const char* path, int flags) { return sys_open(LowPath(path), flags); }

int close(int fd) { return sys_close(fd) == 0 ? 0 : -1; }

int32_t read(int fd, void* buffer, uint32_t count) {
  return read_some(fd, static_cast<char*>(buffer), count);
}

int32_t write(int fd, const void* buffer, uint32_t count) {
  return static_cast<int32_t>(module_write(fd, buffer, std::min<uint32_t>(count, INT32_MAX)));
}

int32_t lseek(int fd, int32_t offset, int whence) {
  if (is_standard_stream(fd)) return refuse(ESPIPE);
  const int32_t origin = origin_of(fd, whence);
  if (origin < 0) return -1;
  int32_t target = 0;
  if (__builtin_add_overflow(origin, offset, &target) || target < 0) return refuse(EINVAL);
  return sys_seek(fd, target) == -1 ? -1 : target;
}

// The file layer has only fopen's modes. Of those that write, "r+" alone needs a file and leaves it
// as it is; "w" and "a" both make one. The other combinations take two opens.
int module_open(const char* path, int flags) {
  const bool creates = flags & O_CREAT;
  if (creates && (flags & O_EXCL) && exists(path)) return refuse(EEXIST);

  const int access = flags & O_ACCMODE;
  if (access == O_RDONLY) {
    if (creates && !exists(path) && !touch(path, kMakeOrKeep)) return -1;
    return open(path, O_RDONLY);
  }

  // Only an open for reading tells a missing file from a forbidden one.
  if (!creates && !touch(path, O_RDONLY)) return -1;
  if (flags & O_APPEND) {
    if ((flags & O_TRUNC) && !touch(path, kMakeOrEmpty)) return -1;
    return open(path, access | O_APPEND);
  }
  if (flags & O_TRUNC) return open(path, access | O_TRUNC);
  if (creates && !touch(path, kMakeOrKeep)) return -1;
  return open(path, O_RDWR);
}

ssize_t module_read(int fd, void* buffer, size_t count) {
  return read_some(fd, static_cast<char*>(buffer), count);
}

ssize_t module_read_chk(int fd, void* buffer, size_t count, size_t capacity) {
  if (count > capacity) abort();
  return module_read(fd, buffer, count);
}

ssize_t module_write(int fd, const void* buffer, size_t count) {
  ssize_t done = 0;
  while (static_cast<size_t>(done) < count) {
    const int32_t moved = write_some(fd, static_cast<const char*>(buffer) + done, count - done);
    if (moved <= 0) return done != 0 ? done : moved;
    done += moved;
  }
  return done;
}

off_t module_lseek(int fd, off_t offset, int whence) {
  if (offset != static_cast<int32_t>(offset)) return refuse(EOVERFLOW);
  return lseek(fd, static_cast<int32_t>(offset), whence);
}

int module_ftruncate(int fd, off_t length) {
  if (length != static_cast<int32_t>(length)) return refuse(EFBIG);
  return sys_ftrunc(fd, static_cast<int32_t>(length));
}

int module_fcntl(int fd, int command, int argument) {
  errno = ENOSYS;
  return sys_fcntl(fd, command, argument);
}

int module_isatty(int) {
  errno = ENOTTY;
  return 0;
}

}  // namespace ravix::libc
