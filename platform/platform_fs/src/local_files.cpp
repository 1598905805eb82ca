/*
 * Turns file calls into invocations of the DSP's local file system driver, which is opened once
 * and then shared by all callers through one handle. The open marks the driver's descriptor with
 * FS_LOCAL_FD_FLAG, by which the file layer routes later calls here, and those calls take the flag
 * off again before the driver sees it. invoke_as moves the driver's error word into errno.
 * Writing, removing, renaming and the directory calls are refused without asking the driver.
 */
#include "platform_fs/local_files.h"

#include <atomic>
#include <cerrno>

#include "base/error.h"
#include "internal.h"
#include "oxi_portal/u2g_client.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

using fs::fail_with;
using fs::kFailed;

// The client word of open, read and stat; that of the other calls is 0.
constexpr int kTransferClient = 8;

// Holds -1 until the first open. driver() reads it anew for each call.
constinit std::atomic<int> platform_fs_driver_handle = -1;

Driver<LocalFsMethod> driver() { return Driver<LocalFsMethod>(platform_fs_driver_handle.load()); }

int sys_platform_fs_oxi_stub_init() {
  // The deinit leaves the driver open, so a later start finds it here and does not open it twice.
  if (driver().is_open()) return OMN_SUCCESS;
  static_cast<void>(pl_lib_init(_pl_u2g_client));  // the open alone decides
  platform_fs_driver_handle = u2g_client_open(kLocalFsDriverName);
  return driver().is_open() ? OMN_SUCCESS : kFailed;
}

// The driver stays open, for what is still read while the PD stops.
void sys_platform_fs_oxi_stub_deinit() {}

// The driver's error word comes back through a pointer added after the method's own arguments. It
// counts only when the result is exactly -1; any other result is passed on with errno untouched.
template <typename... Args>
int invoke_as(int client, LocalFsMethod method, Args... args) {
  int32_t error = 0;
  const int result = driver().invoke_as(client, method, args..., &error);
  return result == kFailed ? fail_with(error) : result;
}

// Undoes the marking in oxi_stub_sys_open; a descriptor without the flag comes out unchanged.
int descriptor_of(int fd) { return fd & ~FS_LOCAL_FD_FLAG; }

// For the calls whose client word is 0 and whose first argument is the descriptor. Read has
// another client word, so it uses invoke_as and strips the flag itself.
template <typename... Args>
int invoke_on(int fd, LocalFsMethod method, Args... args) {
  return invoke_as(0, method, descriptor_of(fd), args...);
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(platform_fs_oxi_stub, sys_platform_fs_oxi_stub_init,
                       sys_platform_fs_oxi_stub_deinit)

int oxi_stub_sys_open(const char* path, int flags) {
  if (!path) return fail_with(EFAULT);
  const int fd = invoke_as(kTransferClient, LocalFsMethod::Open, path, length_of(path), flags);
  if (fd >= 0) return fd | FS_LOCAL_FD_FLAG;
  // Saved before the log line, which may change errno, and put back by fail_with.
  const int error = errno;
  RAVIX_LOG(ZAL_LOG_ERROR,
            "Error %x: FS sys open failed for %s with fd %d, handle %d, mode %u (oxi err %d)\n",
            kFailed, path, fd, driver().handle(), flags, error);
  return fail_with(error);
}

int oxi_stub_sys_close(int fd) {
  // Lower descriptors are not the driver's to close, so they succeed without a call.
  return descriptor_of(fd) < kFirstLocalDescriptor ? 0 : invoke_on(fd, LocalFsMethod::Close);
}

int oxi_stub_sys_read(int fd, void* buffer, int length) {
  // Fails before the driver is asked, and errno keeps its old value.
  if (!buffer) return kFailed;
  return invoke_as(kTransferClient, LocalFsMethod::Read, descriptor_of(fd), buffer, length);
}

int oxi_stub_sys_seek(int fd, int offset) { return invoke_on(fd, LocalFsMethod::Seek, offset); }
int oxi_stub_sys_ftell(int fd) { return invoke_on(fd, LocalFsMethod::Position); }
int oxi_stub_sys_flen(int fd) { return invoke_on(fd, LocalFsMethod::Length); }
int oxi_stub_sys_ftrunc(int fd, int length) {
  return invoke_on(fd, LocalFsMethod::Truncate, length);
}

int oxi_stub_sys_stat(const char* path, FileStatus* status) {
  return invoke_as(kTransferClient, LocalFsMethod::Stat, path, length_of(path), status);
}

int oxi_stub_sys_fstat(int fd, FileStatus* status) {
  // As in the read, a null pointer gives -1 and leaves errno alone.
  return status ? invoke_on(fd, LocalFsMethod::Fstat, status) : kFailed;
}

int oxi_stub_sys_remoteprint(const char* text) {
  // Goes round invoke_as, so a failure here does not set errno.
  return text ? driver().invoke(LocalFsMethod::Print, text, length_of(text)) : kFailed;
}

int oxi_stub_sys_write(int, const void*, int) { return fail_with(EACCES); }
int oxi_stub_sys_mkdir(const char*, int) { return fail_with(EACCES); }
int oxi_stub_sys_remove(const char*) { return fail_with(EACCES); }
int oxi_stub_sys_rename(const char*, const char*) { return fail_with(EACCES); }
int oxi_stub_sys_rmdir(const char*) { return fail_with(EACCES); }
int oxi_stub_sys_closedir(void*) { return fail_with(EACCES); }

// fail_with returns an int, so the calls that give a pointer set errno themselves.
void* oxi_stub_sys_opendir(const char*) {
  errno = EACCES;
  return nullptr;
}

void* oxi_stub_sys_readdir(void*, void*) {
  errno = EACCES;
  return nullptr;
}

int oxi_stub_sys_fcntl(int, int, int) { return OMN_ERR_NOTALLOWED; }
int oxi_stub_sys_statvfs(const char*, void*) { return kFailed; }

}  // namespace ravix
