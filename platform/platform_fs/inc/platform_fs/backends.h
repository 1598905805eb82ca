// The file layer: the back ends of the C library's file calls.
//
// Files live on the application processor, which looks for a relative name along a search path.
// What it does not have may be read from the DSP's own file system. Standard output and error
// become log lines.
//
// Unless it says otherwise, a call fails with -1 or NULL and sets errno. Buffers and texts must
// have DSP addresses.
#pragma once

#include <cstdint>

#include "interfaces/apps_std.h"
#include "wire/local_fs.h"

namespace ravix {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

[[nodiscard]] constexpr bool is_standard_stream(int fd) {
  return fd >= kStandardInput && fd <= kStandardError;
}

// The open flags, beside kOpenBinary.
inline constexpr int kOpenRead = 0;
inline constexpr int kOpenWrite = 1;
inline constexpr int kOpenReadWrite = 2;
inline constexpr int kOpenAccessMask = 3;
inline constexpr int kOpenCreate = 0x40;
inline constexpr int kOpenTruncate = 0x200;
inline constexpr int kOpenAppend = 0x400;

// `path` is a name, or "file://name?env=VARIABLE&delim=:" to choose another search path. The flags
// become an fopen mode: so Create also truncates, and Write alone does not allow writing.
int sys_open(const char* path, int flags);
// 0, or the error code.
int sys_close(int fd);
// The number of bytes that were not read.
int32_t sys_read(int fd, void* buffer, int32_t length);
// The number of bytes that were not written. Standard output and error take 255 at a time.
int32_t sys_write(int fd, const void* buffer, int32_t length);
// `offset` counts from the start of the file. Any result but -1 is success.
int sys_seek(int fd, int32_t offset);
int sys_ftrunc(int fd, int32_t length);
int32_t sys_ftell(int fd);
int32_t sys_flen(int fd);
// Gives only the size.
int sys_fstat(int fd, FileStatus* status);
// No command is supported. It leaves errno alone.
int sys_fcntl(int fd, int command, int argument);

int sys_stat(const char* path, FileStatus* status);
int sys_statvfs(const char* path, void* status);

// 0, or the application's error code. A system process gets -1 and EACCES in place of that.
int sys_mkdir(const char* path, int mode);
int sys_rmdir(const char* path);
int sys_remove(const char* path);
int sys_rename(const char* from, const char* to);

apps_std_dir* sys_opendir(const char* path);
// After the last entry it gives NULL and leaves errno alone.
apps_std_dirent* sys_readdir(apps_std_dir* directory, apps_std_dirent* entry);
// Ends the handle even when it fails.
int sys_closedir(apps_std_dir* directory);

}  // namespace ravix
