// Directories, and the calls that take a file's name.
#include "apps_std/apps_std.h"
#include "base/heap.h"
#include "internal.h"
#include "kavo/system.h"
#include "platform_fs/backends.h"
#include "platform_fs/local_files.h"

namespace ravix {
namespace {

using fs::fail_with;

// What the application cannot do, a system process asks of the DSP's own file system.
bool goes_local(int error) { return error != OMN_SUCCESS && fs::is_system_process(); }

// fail_with for the calls that return a pointer: the null converts to whichever pointer type the
// caller gives.
std::nullptr_t none(int error) {
  errno = error;
  return nullptr;
}

// The narrowing keeps the size intact only because sys_stat has already turned away what size_fits
// refuses.
FileStatus to_file_status(const apps_std_statbuf& theirs) {
  return {.device = static_cast<uint64_t>(theirs.dev),
          .inode = static_cast<uint64_t>(theirs.ino),
          .mode = static_cast<uint32_t>(theirs.mode),
          .links = static_cast<uint32_t>(theirs.nlink),
          .special_device = static_cast<uint64_t>(theirs.rdev),
          .size = static_cast<uint32_t>(theirs.size),
          .access_time = static_cast<uint32_t>(theirs.atime),
          .modify_time = static_cast<uint32_t>(theirs.mtime),
          .change_time = static_cast<uint32_t>(theirs.ctime)};
}

}  // namespace

int sys_stat(const char* path, FileStatus* status) {
  apps_std_statbuf theirs{};
  theirs.tsz = sizeof theirs;
  // Unlike the calls below, this falls back in any process, as reading local files is open to all.
  // Only a final answer, such as OMN_ERR_ACCESS, ends the search.
  if (const int error = apps_std_stat(path, &theirs))
    return fs::is_final(error) ? fail_with(error) : oxi_stub_sys_stat(path, status);
  if (!fs::size_fits(theirs.size)) return fail_with(OMN_ERR_FILETOOBIG);
  *status = to_file_status(theirs);
  return OMN_SUCCESS;
}

int sys_statvfs(const char* path, void* status) { return sys_statvfs_angel(path, status); }

// The stub refuses, so a system process gets -1 and EACCES whatever the application answered. Any
// other process gets the application's code as the result, and errno is not set here. The next
// three calls work the same way.
int sys_mkdir(const char* path, int mode) {
  const int error = apps_std_mkdir(path, mode);
  return goes_local(error) ? oxi_stub_sys_mkdir(path, mode) : error;
}

int sys_rmdir(const char* path) {
  const int error = apps_std_rmdir(path);
  return goes_local(error) ? oxi_stub_sys_rmdir(path) : error;
}

int sys_remove(const char* path) {
  const int error = apps_std_fremove(path);
  return goes_local(error) ? oxi_stub_sys_remove(path) : error;
}

int sys_rename(const char* from, const char* to) {
  const int error = apps_std_frename(from, to);
  return goes_local(error) ? oxi_stub_sys_rename(from, to) : error;
}

apps_std_dir* sys_opendir(const char* path) {
  // Holds the application's handle for the caller. It is freed here if the open fails; on success
  // the caller owns it until sys_closedir.
  auto directory = malloc_make<apps_std_dir>();
  if (!directory) return none(ENOMEM);
  const int error = apps_std_opendir(path, directory.get());
  if (error == OMN_SUCCESS) return directory.release();
  // The stub gives null, so the cast never yields a directory that sys_closedir would have to
  // free.
  return goes_local(error) ? static_cast<apps_std_dir*>(oxi_stub_sys_opendir(path)) : none(error);
}

apps_std_dirent* sys_readdir(apps_std_dir* directory, apps_std_dirent* entry) {
  if (!directory) return none(EBADF);
  // The call below may change errno. Putting the old value back at the end lets a caller that set
  // errno to 0 tell the last entry, null with 0, from a failure, null with a code.
  const int callers_errno = errno;
  int32_t at_end = 0;
  const int error = apps_std_readdir(*directory, entry, &at_end);
  if (error == OMN_SUCCESS) return at_end ? none(callers_errno) : entry;
  return goes_local(error) ? static_cast<apps_std_dirent*>(oxi_stub_sys_readdir(directory, entry))
                           : none(error);
}

// The caller cannot use the directory again whatever the application answers, so its record goes.
int sys_closedir(apps_std_dir* directory) {
  if (!directory) return fail_with(EBADF);
  // Frees the record on each way out, and only after the calls below have used it.
  const MallocPtr<apps_std_dir> record(directory);
  const int error = apps_std_closedir(*record);
  if (error == OMN_SUCCESS) return OMN_SUCCESS;
  return goes_local(error) ? oxi_stub_sys_closedir(directory) : fail_with(error);
}

}  // namespace ravix
