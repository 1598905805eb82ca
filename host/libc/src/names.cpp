// File status, directories, and the calls that take a file's name.
#include <memory>

#include "files.h"
#include "platform_fs/backends.h"
#include "toolchain/libc.h"

namespace ravix::libc {
namespace {

// These back ends answer with the error code itself, unless they have set errno.
int from_code(int code) { return code == 0 || code == -1 ? code : refuse(code); }

// Clears the whole struct first, so fields without a counterpart read as zero.
void convert(const FileStatus& ours, struct stat* status) {
  *status = {};
  status->st_dev = ours.device;
  status->st_ino = ours.inode;
  status->st_mode = ours.mode;
  status->st_nlink = ours.links;
  status->st_rdev = ours.special_device;
  status->st_size = ours.size;
  status->st_blksize = kBounceSize;
  status->st_atime = ours.access_time;
  status->st_mtime = ours.modify_time;
  status->st_ctime = ours.change_time;
}

}  // namespace

// Holds the one entry that module_readdir hands out, so each successful read overwrites the
// previous one and closing the directory frees it.
struct Directory {
  apps_std_dir* handle;
  dirent entry;
};

int stat(const char* path, FileStatus* status) { return sys_stat(LowPath(path), status); }

int module_stat(const char* path, struct stat* status) {
  FileStatus ours{};
  if (stat(path, &ours) != 0) return -1;
  convert(ours, status);
  return 0;
}

int module_fstat(int fd, struct stat* status) {
  FileStatus ours{};
  // A standard stream never reaches the back end, so its size, times and inode stay zero.
  if (!is_standard_stream(fd) && sys_fstat(fd, &ours) != 0) return -1;
  ours.mode = is_standard_stream(fd) ? S_IFCHR : S_IFREG;
  convert(ours, status);
  return 0;
}

int module_statvfs(const char* path, void* status) { return sys_statvfs(LowPath(path), status); }

// The application's identity is not known here, so the owner's permissions stand for its own.
int module_access(const char* path, int wanted) {
  constexpr int kOwnerShift = 6;
  FileStatus ours{};
  if (stat(path, &ours) != 0) return -1;
  // Any wanted bit that the owner lacks refuses the call. With mode 0644 the shift leaves 6 in the
  // low bits: wanting 2 (write) gives 2 & ~6 = 0 and passes, while wanting 1 (execute) leaves 1
  // and fails with EACCES. Wanting 0 asks only that stat succeeds.
  return wanted & ~(ours.mode >> kOwnerShift) ? refuse(EACCES) : 0;
}

int module_mkdir(const char* path, mode_t mode) {
  return from_code(sys_mkdir(LowPath(path), static_cast<int>(mode)));
}

int module_rmdir(const char* path) { return from_code(sys_rmdir(LowPath(path))); }

int module_remove(const char* path) { return from_code(sys_remove(LowPath(path))); }

int module_rename(const char* from, const char* to) {
  // Both LowPath temporaries live until the full expression ends, so the copied paths remain valid
  // during the call.
  return from_code(sys_rename(LowPath(from), LowPath(to)));
}

Directory* module_opendir(const char* path) {
  apps_std_dir* handle = sys_opendir(LowPath(path));
  return handle ? new Directory{handle, {}} : nullptr;
}

dirent* module_readdir(Directory* directory) {
  if (!directory) {
    errno = EBADF;
    return nullptr;
  }
  apps_std_dirent ours{};
  // Nothing is written to the shared entry when no further one is read.
  if (!sys_readdir(directory->handle, &ours)) return nullptr;
  dirent& entry = directory->entry;
  entry.d_ino = static_cast<uint32_t>(ours.ino);
  entry.d_reclen = sizeof entry;
  entry.d_type = DT_UNKNOWN;
  // Guarantees that the fixed-size copy below cannot overrun d_name.
  static_assert(sizeof ours.name <= sizeof entry.d_name);
  memcpy(entry.d_name, ours.name, sizeof ours.name);
  return &entry;
}

int module_closedir(Directory* directory) {
  // Frees the record whatever sys_closedir answers, so the pointer is dead after this call even on
  // failure.
  const std::unique_ptr<Directory> owner(directory);
  return sys_closedir(directory ? directory->handle : nullptr);
}

}  // namespace ravix::libc
