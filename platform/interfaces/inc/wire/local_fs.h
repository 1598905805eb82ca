// The root PD's driver of the DSP's own file system, which a PD may only read.
//
// Each method but Print takes the address of an error word last, and fills it when it answers -1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravix {

inline constexpr char kLocalFsDriverName[] = "PLATFORM_FS_SYS_DRIVER";

enum class LocalFsMethod : uint32_t {
  Open = 0x101,      // path, its length, flags; gives a descriptor
  Close = 0x102,     // descriptor
  Seek = 0x103,      // descriptor, offset from the start
  Read = 0x104,      // descriptor, buffer, length; gives the number of bytes NOT read
  Length = 0x105,    // descriptor
  Position = 0x106,  // descriptor
  Fstat = 0x107,     // descriptor, out FileStatus
  Truncate = 0x10b,  // descriptor, length
  Stat = 0x114,      // path, its length, out FileStatus
  Print = 0x164,     // text, its length
};

// The driver's descriptors lie above the standard streams and below the file layer's marker bit.
inline constexpr int kFirstLocalDescriptor = 3;
inline constexpr int FS_LOCAL_FD_FLAG = 0x400;

// The one open flag that a reader may give.
inline constexpr uint32_t kOpenBinary = 0x8000;

// The stat record of the DSP's standard library.
struct FileStatus {
  uint64_t device;
  uint64_t inode;
  uint32_t mode;
  uint32_t links;
  uint64_t special_device;
  uint32_t size;
  uint32_t access_time;
  uint32_t modify_time;
  uint32_t change_time;
};
static_assert(sizeof(FileStatus) == 48 && offsetof(FileStatus, size) == 32);

}  // namespace ravix
