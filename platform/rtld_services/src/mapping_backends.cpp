#include "rtld_services/mapping_backends.h"

#include <cerrno>

#include "dsp_ptr.h"
#include "kavo/memory.h"
#include "platform_fs/backends.h"
#include "ravix_heap/pages.h"

namespace ravix {
namespace {

// The errno values of the DSP's C library.
constexpr int kErrnoTryAgain = 11;
constexpr int kErrnoInvalid = 22;
constexpr int kErrnoNotSupported = 48;

uint32_t refuse_mapping(int error) {
  errno = error;
  return kNoMapping;
}

bool copy_from_file(int fd, uint32_t offset, uint32_t address, uint32_t length) {
  const auto position = static_cast<int32_t>(offset);
  return sys_seek(fd, position) != -1 &&
         sys_read(fd, dsp_pointer(address), static_cast<int32_t>(length)) != -1 &&
         sys_seek(fd, position) != -1;
}

}  // namespace

uint32_t sys_mmap(uint32_t, uint32_t length, uint32_t protection, uint32_t, int fd,
                  uint32_t offset) {
  if (length == 0) return kNoMapping;
  const bool anonymous = fd == -1;
  if (!anonymous && protection != KAVO_PERM_READ) return refuse_mapping(kErrnoNotSupported);

  const uint32_t address = ravix_sys_mmap(0, length);
  if (mapping_failed(address)) return refuse_mapping(kErrnoTryAgain);
  if (anonymous || copy_from_file(fd, offset, address, length)) return address;
  ravix_sys_munmap(address, length);
  return refuse_mapping(kErrnoTryAgain);
}

int sys_munmap(uint32_t address, uint32_t length) {
  if (ravix_sys_munmap(address, length) == 0) return 0;
  errno = kErrnoInvalid;
  return -1;
}

int sys_mprotect(uint32_t address, uint32_t length, uint32_t protection) {
  return ravix_sys_mprotect(address, length, protection);
}

}  // namespace ravix
