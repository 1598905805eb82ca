#include "apps_std/apps_std.h"

#include "base/error.h"
#include "base/principal.h"
#include "listener/client.h"

namespace ravix {
namespace {

constexpr auto kRoutines = idl::routine_names(apps_std::kMethods);

// The application's files, which the device's own load never asks for: on every thread that works
// for the device (base/principal.h), every call fails as for a file that the application does not
// have, whatever it names, and the file layer looks among the DSP's own files. This is the one way
// to the service.
class FileService {
 public:
  template <typename... Params>
  int call(idl::Method<Params...> method, std::type_identity_t<Params>... values) const {
    return works_for_device() ? OMN_ERR_NOTALLOWED : client_.call(method, values...);
  }

 private:
  ReverseClient client_{apps_std::kName, kRoutines};
};

constexpr FileService kClient;

// Callers do arithmetic with the count, so it must be one that the buffer allows.
template <typename Bytes>
int transfer(idl::Method<int32_t, Bytes, int32_t*, int32_t*> method, int32_t file, Bytes bytes,
             int32_t* moved, int32_t* eof) {
  int32_t count = 0;
  int32_t at_end = 0;
  RAVIX_TRY(kClient.call(method, file, bytes, &count, &at_end));
  if (count < 0 || static_cast<size_t>(count) > bytes.size()) return fail(OMN_ERR_BADSIZE);
  *moved = count;
  *eof = at_end;
  return OMN_SUCCESS;
}

// A text that the application answers may lack its end, so the PD writes one in the last byte.
template <typename Byte>
int ended(int result, std::span<Byte> text) {
  if (result == OMN_SUCCESS && !text.empty()) text.back() = Byte{0};
  return result;
}

}  // namespace

int apps_std_fopen(const char* name, const char* mode, int32_t* psout) {
  return kClient.call(apps_std::kFopen, name, mode, psout);
}

int apps_std_fopen_with_env(const char* envvarname, const char* delim, const char* name,
                            const char* mode, int32_t* psout) {
  return kClient.call(apps_std::kFopenWithEnv, envvarname, delim, name, mode, psout);
}

int apps_std_freopen(int32_t sin, const char* name, const char* mode, int32_t* psout) {
  return kClient.call(apps_std::kFreopen, sin, name, mode, psout);
}

int apps_std_fdopen_decrypt(int32_t sin, int32_t* psout) {
  return kClient.call(apps_std::kFdopenDecrypt, sin, psout);
}

int apps_std_fclose(int32_t sin) { return kClient.call(apps_std::kFclose, sin); }

int apps_std_fread(int32_t sin, std::span<uint8_t> buf, int32_t* bytes_read, int32_t* eof) {
  return transfer(apps_std::kFread, sin, buf, bytes_read, eof);
}

int apps_std_fwrite(int32_t sin, std::span<const uint8_t> buf, int32_t* bytes_written,
                    int32_t* eof) {
  return transfer(apps_std::kFwrite, sin, buf, bytes_written, eof);
}

int apps_std_fgets(int32_t sin, std::span<uint8_t> buf, int32_t* eof) {
  return ended(kClient.call(apps_std::kFgets, sin, buf, eof), buf);
}

int apps_std_fflush(int32_t sin) { return kClient.call(apps_std::kFflush, sin); }

int apps_std_fsync(int32_t sin) { return kClient.call(apps_std::kFsync, sin); }

int apps_std_ftrunc(int32_t sin, int32_t offset) {
  return kClient.call(apps_std::kFtrunc, sin, offset);
}

int apps_std_fgetpos(int32_t sin, std::span<uint8_t> pos, int32_t* pos_len_req) {
  return kClient.call(apps_std::kFgetpos, sin, pos, pos_len_req);
}

int apps_std_fsetpos(int32_t sin, std::span<const uint8_t> pos) {
  return kClient.call(apps_std::kFsetpos, sin, pos);
}

int apps_std_ftell(int32_t sin, int32_t* pos) { return kClient.call(apps_std::kFtell, sin, pos); }

int apps_std_fseek(int32_t sin, int32_t offset, apps_std_whence whence) {
  return kClient.call(apps_std::kFseek, sin, offset, whence);
}

int apps_std_rewind(int32_t sin) { return kClient.call(apps_std::kRewind, sin); }

int apps_std_flen(int32_t sin, int64_t* len) { return kClient.call(apps_std::kFlen, sin, len); }

int apps_std_feof(int32_t sin, int32_t* eof) { return kClient.call(apps_std::kFeof, sin, eof); }

int apps_std_ferror(int32_t sin, int32_t* err) { return kClient.call(apps_std::kFerror, sin, err); }

int apps_std_clearerr(int32_t sin) { return kClient.call(apps_std::kClearerr, sin); }

int apps_std_fopen_fd(const char* name, const char* mode, int32_t* fd, int32_t* len) {
  return kClient.call(apps_std::kFopenFd, name, mode, fd, len);
}

int apps_std_fopen_with_env_fd(const char* envvarname, const char* delim, const char* name,
                               const char* mode, int32_t* fd, int32_t* len) {
  return kClient.call(apps_std::kFopenWithEnvFd, envvarname, delim, name, mode, fd, len);
}

int apps_std_fclose_fd(int32_t fd) { return kClient.call(apps_std::kFcloseFd, fd); }

int apps_std_fileExists(const char* path, uint8_t* exists) {
  return kClient.call(apps_std::kFileExists, path, exists);
}

int apps_std_stat(const char* name, apps_std_statbuf* stat) {
  return kClient.call(apps_std::kStat, name, stat);
}

int apps_std_fremove(const char* name) { return kClient.call(apps_std::kFremove, name); }

int apps_std_frename(const char* oldname, const char* newname) {
  return kClient.call(apps_std::kFrename, oldname, newname);
}

int apps_std_mkdir(const char* name, int32_t mode) {
  return kClient.call(apps_std::kMkdir, name, mode);
}

int apps_std_rmdir(const char* name) { return kClient.call(apps_std::kRmdir, name); }

int apps_std_opendir(const char* name, apps_std_dir* dir) {
  return kClient.call(apps_std::kOpendir, name, dir);
}

int apps_std_readdir(apps_std_dir dir, apps_std_dirent* dirent, int32_t* eof) {
  RAVIX_TRY(kClient.call(apps_std::kReaddir, dir, dirent, eof));
  dirent->name[sizeof dirent->name - 1] = '\0';
  return OMN_SUCCESS;
}

int apps_std_closedir(apps_std_dir dir) { return kClient.call(apps_std::kClosedir, dir); }

int apps_std_print_string(const char* str) { return kClient.call(apps_std::kPrintString, str); }

int apps_std_getenv(const char* name, std::span<char> val, int32_t* val_len_req) {
  return ended(kClient.call(apps_std::kGetenv, name, val, val_len_req), val);
}

int apps_std_setenv(const char* name, const char* val, int32_t override) {
  return kClient.call(apps_std::kSetenv, name, val, override);
}

int apps_std_unsetenv(const char* name) { return kClient.call(apps_std::kUnsetenv, name); }

int apps_std_get_search_paths_with_env(const char* envvarname, const char* delim,
                                       idl::Outputs<char> paths, int32_t* num_paths,
                                       int16_t* max_path_len) {
  // The primary output takes one of the output buffers.
  if (paths.size() >= idl::kMaxBuffers) {
    ZAL_debug_runtime(ZAL_LOG_ERROR, __FILE__, __LINE__,
                      "ERROR: Unsupported number of output buffers\n");
    return OMN_ERR_UNSUPPORTED;
  }
  RAVIX_TRY(kClient.call(apps_std::kGetSearchPathsWithEnv, envvarname, delim, paths, num_paths,
                         max_path_len));
  for (const std::span<char> path : paths) {
    if (!path.empty()) path.back() = '\0';
  }
  return OMN_SUCCESS;
}

}  // namespace ravix
