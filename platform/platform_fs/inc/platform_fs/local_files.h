// The client of the DSP's own file system, which a PD may only read.
//
// Descriptors carry FS_LOCAL_FD_FLAG. A failure is -1, with the driver's error word in errno.
#pragma once

#include <cstdint>

#include "wire/local_fs.h"

namespace ravix {

int oxi_stub_sys_open(const char* path, int flags);
int oxi_stub_sys_close(int fd);
// Returns the number of bytes that were NOT read.
int oxi_stub_sys_read(int fd, void* buffer, int length);
int oxi_stub_sys_seek(int fd, int offset);
int oxi_stub_sys_ftell(int fd);
int oxi_stub_sys_flen(int fd);
int oxi_stub_sys_ftrunc(int fd, int length);
int oxi_stub_sys_stat(const char* path, FileStatus* status);
int oxi_stub_sys_fstat(int fd, FileStatus* status);
// Prints on the root PD's console.
int oxi_stub_sys_remoteprint(const char* text);

// Refused, with EACCES.
int oxi_stub_sys_write(int fd, const void* buffer, int length);
int oxi_stub_sys_mkdir(const char* path, int mode);
int oxi_stub_sys_remove(const char* path);
int oxi_stub_sys_rename(const char* from, const char* to);
int oxi_stub_sys_rmdir(const char* path);
void* oxi_stub_sys_opendir(const char* path);
void* oxi_stub_sys_readdir(void* directory, void* entry);
int oxi_stub_sys_closedir(void* directory);

// Refused, with errno left as it is: OMN_ERR_NOTALLOWED and -1.
int oxi_stub_sys_fcntl(int fd, int command, int argument);
int oxi_stub_sys_statvfs(const char* path, void* status);

}  // namespace ravix
