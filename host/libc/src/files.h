// The calls on descriptors and file names, with the host's own argument types and flags.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "dsp_ptr.h"

namespace ravix::libc {

// The most that moves at once between a back end and memory that it cannot name.
inline constexpr size_t kBounceSize = 32 << 10;

// A path at a DSP address. What the host's C library hands out may lie above those.
class LowPath {
 public:
  explicit LowPath(const char* path) : path_(path) {
    if (is_dsp_address(path)) return;
    // One that does not fit becomes the empty path, which names no file.
    if (!memccpy(copy_.data(), path, '\0', copy_.size())) copy_[0] = '\0';
    path_ = copy_.data();
  }
  LowPath(const LowPath&) = delete;
  LowPath& operator=(const LowPath&) = delete;

  operator const char*() const { return path_; }

 private:
  const char* path_;
  std::array<char, PATH_MAX> copy_;
};

inline int refuse(int error) {
  errno = error;
  return -1;
}

// A new file's permissions are the application's choice.
int module_open(const char* path, int flags);
ssize_t module_read(int fd, void* buffer, size_t count);
ssize_t module_read_chk(int fd, void* buffer, size_t count, size_t capacity);
// Stops short only for an error.
ssize_t module_write(int fd, const void* buffer, size_t count);
off_t module_lseek(int fd, off_t offset, int whence);
int module_ftruncate(int fd, off_t length);
int module_fcntl(int fd, int command, int argument);
int module_isatty(int fd);

int module_fstat(int fd, struct stat* status);
int module_stat(const char* path, struct stat* status);
int module_statvfs(const char* path, void* status);
int module_access(const char* path, int wanted);
int module_mkdir(const char* path, mode_t mode);
int module_rmdir(const char* path);
int module_remove(const char* path);
int module_rename(const char* from, const char* to);

struct Directory;
Directory* module_opendir(const char* path);
dirent* module_readdir(Directory* directory);
int module_closedir(Directory* directory);

}  // namespace ravix::libc
