// The calls on an open file, each routed by the kind of its descriptor.
#include "apps_std/apps_std.h"
#include "base/error.h"
#include "internal.h"
#include "kavo/system.h"
#include "platform_fs/backends.h"
#include "platform_fs/local_files.h"

namespace ravix {
namespace {

using fs::fail_with;
using fs::kFailed;

// The result of a seek through the application, where callers may rely only on its not being -1.
constexpr int kSeekDone = 1;

// The sign is tested first because -1 has every bit set, the flag's included.
bool is_local(int fd) { return fd >= 0 && (fd & FS_LOCAL_FD_FLAG); }

// A null buffer is refused even when the length is 0.
int check_transfer(const void* buffer, int32_t length) {
  if (length < 0) return fail(OMN_ERR_BADSIZE);
  return buffer ? OMN_SUCCESS : fail(OMN_ERR_BADPTR);
}

template <typename Byte>
int32_t transfer(int (*stub)(int32_t, std::span<Byte>, int32_t*, int32_t*), int fd, Byte* buffer,
                 int32_t length) {
  int32_t moved = 0;
  int32_t at_end = 0;
  const int error = stub(fd, {buffer, buffer + length}, &moved, &at_end);
  // Gives what is left, not what was moved: 60 of 100 bytes gives 40. The end of the file is not
  // reported apart from that, so a read there gives the whole length back.
  return error ? fail_with(error) : length - moved;
}

}  // namespace

bool fs::size_fits(int64_t size) {
  // INT32_MAX itself is refused too, so the largest size that passes is 2147483646.
  if (size >= 0 && size < INT32_MAX) return true;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error %x: FS file size greated than INT32_MAX", OMN_ERR_FILETOOBIG);
  return false;
}

int32_t sys_read(int fd, void* buffer, int32_t length) {
  if (const int error = check_transfer(buffer, length)) return fail_with(error);
  if (is_local(fd)) return oxi_stub_sys_read(fd, buffer, length);
  return transfer(apps_std_fread, fd, static_cast<uint8_t*>(buffer), length);
}

int32_t sys_write(int fd, const void* buffer, int32_t length) {
  if (const int error = check_transfer(buffer, length)) return fail_with(error);
  // Must come before the test for standard streams, which includes standard input and would turn
  // the write into a log line.
  if (fd == kStandardInput) return sys_write_angel(fd, buffer, length);
  if (is_standard_stream(fd))
    return fs::write_log_line(fd, static_cast<const char*>(buffer), length);
  // The stub refuses with EACCES. Outside a system process, a local descriptor goes on to the
  // application like any other.
  if (is_local(fd) && fs::is_system_process()) return oxi_stub_sys_write(fd, buffer, length);
  return transfer(apps_std_fwrite, fd, static_cast<const uint8_t*>(buffer), length);
}

int sys_close(int fd) {
  // These stay open: closing one succeeds and does nothing, so later output still reaches the log.
  if (is_standard_stream(fd)) return OMN_SUCCESS;
  if (is_local(fd)) return oxi_stub_sys_close(fd);
  const int error = apps_std_fclose(fd);
  if (error == OMN_SUCCESS) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error %x: FS sys close failed for fd %x\n", error, fd);
  // Set by hand, since this call returns the code itself and fail_with would return -1. It follows
  // the log line, which may change errno.
  errno = error;
  return error;
}

int sys_seek(int fd, int32_t offset) {
  if (is_local(fd)) return oxi_stub_sys_seek(fd, offset);
  const int error = apps_std_fseek(fd, offset, apps_std_whence::Set);
  // The stub for local files gives the driver's own result instead, so the two routes can differ
  // on success.
  if (error == OMN_SUCCESS) return kSeekDone;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error %x: FS sys seek failed for %x\n", error, fd);
  return fail_with(error);
}

int sys_ftrunc(int fd, int32_t length) {
  if (is_local(fd)) return oxi_stub_sys_ftrunc(fd, length);
  const int error = apps_std_ftrunc(fd, length);
  if (error == OMN_SUCCESS) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error %x: FS sys ftrunc failed for %d\n", error, fd);
  return fail_with(error);
}

int32_t sys_ftell(int fd) {
  if (is_local(fd)) return oxi_stub_sys_ftell(fd);
  int32_t position = 0;
  const int error = apps_std_ftell(fd, &position);
  if (error == OMN_SUCCESS) return position;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error %x: FS sys ftell failed for %d\n", error, fd);
  return fail_with(error);
}

int32_t sys_flen(int fd) {
  if (is_local(fd)) return oxi_stub_sys_flen(fd);
  int64_t length = 0;
  if (const int error = apps_std_flen(fd, &length)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error %x: FS sys flen failed for %x\n", error, fd);
    return fail_with(error);
  }
  // Checked while the length still has 64 bits; after the cast a file of 4 GiB would look empty.
  if (!fs::size_fits(length)) return fail_with(OMN_ERR_FILETOOBIG);
  return static_cast<int32_t>(length);
}

int sys_fstat(int fd, FileStatus* status) {
  *status = {};
  // sys_flen picks the route for local descriptors and sets errno on failure, so only -1 has to be
  // passed on. `status` must not be null.
  const int32_t length = sys_flen(fd);
  status->size = length;
  return length < 0 ? kFailed : OMN_SUCCESS;
}

int sys_fcntl(int, int, int) { return kFailed; }

}  // namespace ravix
