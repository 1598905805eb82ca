// The client of the application processor's files; interfaces/apps_std.h describes the methods.
//
// Each call is a reverse invocation. It returns the application's code, or OMN_ERR_NOHANDLE when
// the interface cannot be opened, and writes its outputs only on success. Buffers and texts must
// have DSP addresses.
#pragma once

#include "interfaces/apps_std.h"

namespace ravix {

int apps_std_fopen(const char* name, const char* mode, int32_t* psout);
int apps_std_fopen_with_env(const char* envvarname, const char* delim, const char* name,
                            const char* mode, int32_t* psout);
int apps_std_freopen(int32_t sin, const char* name, const char* mode, int32_t* psout);
int apps_std_fdopen_decrypt(int32_t sin, int32_t* psout);
int apps_std_fclose(int32_t sin);

// A count from the application that does not fit the buffer is OMN_ERR_BADSIZE.
int apps_std_fread(int32_t sin, std::span<uint8_t> buf, int32_t* bytes_read, int32_t* eof);
int apps_std_fwrite(int32_t sin, std::span<const uint8_t> buf, int32_t* bytes_written,
                    int32_t* eof);
int apps_std_fgets(int32_t sin, std::span<uint8_t> buf, int32_t* eof);
int apps_std_fflush(int32_t sin);
int apps_std_fsync(int32_t sin);
int apps_std_ftrunc(int32_t sin, int32_t offset);

int apps_std_fgetpos(int32_t sin, std::span<uint8_t> pos, int32_t* pos_len_req);
int apps_std_fsetpos(int32_t sin, std::span<const uint8_t> pos);
int apps_std_ftell(int32_t sin, int32_t* pos);
int apps_std_fseek(int32_t sin, int32_t offset, apps_std_whence whence);
int apps_std_rewind(int32_t sin);
int apps_std_flen(int32_t sin, int64_t* len);

int apps_std_feof(int32_t sin, int32_t* eof);
int apps_std_ferror(int32_t sin, int32_t* err);
int apps_std_clearerr(int32_t sin);

int apps_std_fopen_fd(const char* name, const char* mode, int32_t* fd, int32_t* len);
int apps_std_fopen_with_env_fd(const char* envvarname, const char* delim, const char* name,
                               const char* mode, int32_t* fd, int32_t* len);
int apps_std_fclose_fd(int32_t fd);

int apps_std_fileExists(const char* path, uint8_t* exists);
int apps_std_stat(const char* name, apps_std_statbuf* stat);
int apps_std_fremove(const char* name);
int apps_std_frename(const char* oldname, const char* newname);

int apps_std_mkdir(const char* name, int32_t mode);
int apps_std_rmdir(const char* name);
int apps_std_opendir(const char* name, apps_std_dir* dir);
// The entry's name is always terminated.
int apps_std_readdir(apps_std_dir dir, apps_std_dirent* dirent, int32_t* eof);
int apps_std_closedir(apps_std_dir dir);

int apps_std_print_string(const char* str);
int apps_std_getenv(const char* name, std::span<char> val, int32_t* val_len_req);
int apps_std_setenv(const char* name, const char* val, int32_t override);
int apps_std_unsetenv(const char* name);
// Takes at most 254 buffers, and terminates each.
int apps_std_get_search_paths_with_env(const char* envvarname, const char* delim,
                                       idl::Outputs<char> paths, int32_t* num_paths,
                                       int16_t* max_path_len);

}  // namespace ravix
