#include "local_fs_driver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ravix::root {
namespace {

// Without O_NONBLOCK, opening a FIFO would hang the PD.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int result_of(int64_t host_result) {
  if (host_result < 0) return -errno;
  return host_result > INT32_MAX ? -EOVERFLOW : static_cast<int>(host_result);
}

int status_of(int file, FileStatus* status) {
  if (!status) return -EFAULT;
  struct stat host;
  if (fstat(file, &host) != 0) return -errno;
  if (host.st_size > INT32_MAX) return -EOVERFLOW;
  *status = {.device = host.st_dev,
             .inode = host.st_ino,
             .mode = host.st_mode,
             .links = static_cast<uint32_t>(host.st_nlink),
             .special_device = host.st_rdev,
             .size = static_cast<uint32_t>(host.st_size),
             .access_time = static_cast<uint32_t>(host.st_atime),
             .modify_time = static_cast<uint32_t>(host.st_mtime),
             .change_time = static_cast<uint32_t>(host.st_ctime)};
  return 0;
}

int length_of(int file) {
  FileStatus status;
  const int result = status_of(file, &status);
  return result < 0 ? result : static_cast<int>(status.size);
}

int read_from(int file, Words& words) {
  char* buffer = words.pointer<char>();
  int missing = words.i32();
  if (missing < 0) return -EINVAL;
  while (missing > 0) {
    const ssize_t got = read(file, buffer, missing);
    if (got < 0) return -errno;
    if (got == 0) break;
    buffer += got;
    missing -= static_cast<int>(got);
  }
  return missing;
}

}  // namespace

int LocalFsDriver::invoke(uint32_t method, Words words) {
  if (LocalFsMethod{method} == LocalFsMethod::Print) {
    journal_->write<ConsoleText>(take_text(words));
    return 0;
  }
  int32_t* error = words.rest().empty() ? nullptr : dsp_pointer<int32_t>(words.rest().back());
  const std::lock_guard lock(mutex_);
  const int result = serve(LocalFsMethod{method}, words);
  if (result >= 0) return result;
  // Of an unknown method nobody can say that its last word is an error word.
  if (error && result != -ENOSYS) *error = -result;
  return -1;
}

int LocalFsDriver::serve(LocalFsMethod method, Words words) {
  // An unknown descriptor becomes -1, which the host refuses in its turn.
  const auto take_file = [&] {
    const auto found = files_.find(words.i32());
    return found == files_.end() ? -1 : found->second.get();
  };
  switch (method) {
    case LocalFsMethod::Open:
      return open_file(words);
    case LocalFsMethod::Stat:
      return stat_path(words);
    case LocalFsMethod::Close:
      return files_.erase(words.i32()) != 0 ? 0 : -EBADF;
    case LocalFsMethod::Read: {
      const int file = take_file();
      return file < 0 ? -EBADF : read_from(file, words);
    }
    case LocalFsMethod::Seek: {
      const int file = take_file();
      return result_of(lseek(file, words.i32(), SEEK_SET));
    }
    case LocalFsMethod::Fstat: {
      const int file = take_file();
      return status_of(file, words.pointer<FileStatus>());
    }
    case LocalFsMethod::Position:
      return result_of(lseek(take_file(), 0, SEEK_CUR));
    case LocalFsMethod::Length:
      return length_of(take_file());
    case LocalFsMethod::Truncate:
      return take_file() < 0 ? -EBADF : -EROFS;
    default:
      return -ENOSYS;
  }
}

int LocalFsDriver::open_file(Words words) {
  const std::string_view path = take_text(words);
  if (words.u32() & ~kOpenBinary) return -EROFS;

  int descriptor = kFirstLocalDescriptor;
  while (files_.contains(descriptor)) ++descriptor;
  if (descriptor >= FS_LOCAL_FD_FLAG) return -EMFILE;

  chip::UniqueFd file;
  FileStatus status;
  if (const int result = open_beneath_root(path, file)) return result;
  if (const int result = status_of(file.get(), &status)) return result;
  if (!S_ISREG(status.mode)) return S_ISDIR(status.mode) ? -EISDIR : -EACCES;
  files_.emplace(descriptor, std::move(file));
  return descriptor;
}

int LocalFsDriver::stat_path(Words words) const {
  chip::UniqueFd file;
  if (const int result = open_beneath_root(take_text(words), file)) return result;
  return status_of(file.get(), words.pointer<FileStatus>());
}

// One name at a time, so that no change to the tree between two steps can lead outside.
int LocalFsDriver::open_beneath_root(std::string_view path, chip::UniqueFd& file) const {
  // The host would stop reading at a NUL, and find another name than the one checked here.
  if (path.empty() || path.find('\0') != path.npos) return -ENOENT;
  file = chip::UniqueFd(::open(root_.c_str(), kOpenFlags | O_DIRECTORY));
  if (!file) return -errno;
  for (const std::filesystem::path& name : std::filesystem::path(path).relative_path()) {
    if (name == "..") return -EACCES;
    const int next = openat(file.get(), name.empty() ? "." : name.c_str(), kOpenFlags | O_NOFOLLOW);
    if (next < 0) return errno == ELOOP ? -EACCES : -errno;
    file = chip::UniqueFd(next);
  }
  return 0;
}

}  // namespace ravix::root
