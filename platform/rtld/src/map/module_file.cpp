#include "map/module_file.h"

#include <algorithm>
#include <cerrno>

#include "diagnostics.h"
#include "toolchain/libc.h"

namespace ravix {
namespace {

constexpr uint32_t kMapShared = 1;

}  // namespace

ModuleFile::~ModuleFile() {
  if (fd_ > 0) table_.system.close(fd_);
}

int ModuleFile::open() {
  fd_ = memory_ ? descriptor_of(memory_) : table_.system.open(name_, libc::kOpenBinary);
  if (fd_ == -1) {
    const int error = errno;
    if (error == ENOENT) {
      return RTLD_REFUSE("%s: cannot open %s, errno %d (%s)", "_rtld_map_object_ex", name_, error,
                         strerror(error));
    }
    return RTLD_FAIL("%s: cannot open %s, errno %d (%s)", "_rtld_map_object_ex", name_, error,
                     strerror(error));
  }
  const int32_t length = table_.system.lseek(fd_, 0, libc::kSeekEnd);
  if (length < 0) return RTLD_FAIL("cannot find the length of %s", name_);
  length_ = static_cast<uint32_t>(length);
  return 0;
}

bool ModuleFile::seek(uint32_t offset) const {
  const auto target = static_cast<int32_t>(offset);
  return target >= 0 && table_.system.lseek(fd_, target, libc::kSeekSet) == target;
}

int ModuleFile::read(void* destination, uint32_t count) const {
  const int32_t result = table_.system.read(fd_, destination, count);
  if (result >= 0 && static_cast<uint32_t>(result) == count) return 0;
  return RTLD_FAIL("read failed (0x%X of 0x%X B read)", result, count);
}

bool FileView::map(const ModuleFile& file, uint32_t offset, uint64_t size) {
  if (offset >= file.length() || size == 0) return false;
  size_ = static_cast<uint32_t>(std::min<uint64_t>(size, file.length() - offset));
  address_ = file.table().system.mmap(0, mapped_size(), KAVO_PERM_READ, kMapShared, file.fd(),
                                      offset, file.memory());
  if (address_ == kMapFailed) return false;
  file_ = &file;
  if (!file.memory()) return true;

  // This mapping is the owner's own memory, which the application processor may still be writing.
  copy_ = rtld_make_array<uint8_t>(size_);
  if (copy_) memcpy(copy_.get(), mapping(), size_);
  return copy_ != nullptr;
}

bool FileView::make_read_only() const {
  return file_->table().system.mprotect(address_, mapped_size(), KAVO_PERM_READ, file_->memory()) ==
         0;
}

void FileView::release() {
  if (file_) file_->table().system.munmap(address_, mapped_size(), file_->memory(), nullptr);
  file_ = nullptr;
  copy_ = nullptr;
}

}  // namespace ravix
