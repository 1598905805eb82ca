#include "map/memfile.h"

#include <algorithm>

#include "diagnostics.h"
#include "kavo/memory.h"
#include "toolchain/libc.h"

namespace ravix {
namespace {

rtld_memfile& file_of(int fd) { return *dsp_pointer<rtld_memfile>(static_cast<uint32_t>(fd)); }

bool lies_in_file(uint32_t address, const void* context) {
  return context && static_cast<const FileExtent*>(context)->contains(address);
}

}  // namespace

MemfilePtr make_memfile(FileExtent extent) {
  auto file = rtld_make<rtld_memfile>();
  if (file)
    file->extent = extent;
  else
    RTLD_FAIL("failed to alloc %d bytes", sizeof(rtld_memfile));
  return file;
}

void use_memfile_operations(rtld_vtbl::System& system) {
  system.close = buf_close;
  system.read = buf_read;
  system.lseek = buf_lseek;
  system.mmap = buf_mmap;
  system.munmap = buf_munmap;
  system.mprotect = buf_mprotect;
}

int32_t buf_read(int fd, void* destination, uint32_t count) {
  auto& [extent, position] = file_of(fd);
  const uint32_t size = std::min(count, extent.length - position);
  if (size > 0) memcpy(destination, dsp_pointer(extent.base + position), size);
  position += size;
  return static_cast<int32_t>(size);
}

int32_t buf_lseek(int fd, int32_t offset, int whence) {
  auto& [extent, position] = file_of(fd);
  int64_t target = offset;
  if (whence == libc::kSeekCurrent)
    target += position;
  else if (whence == libc::kSeekEnd)
    target += extent.length;
  else if (whence != libc::kSeekSet)
    return -1;
  if (target < 0 || target > std::min<int64_t>(extent.length, INT32_MAX)) return -1;
  position = static_cast<uint32_t>(target);
  return static_cast<int32_t>(target);
}

int buf_close(int) { return 0; }

void buf_free(void* context) { rtld_free(context); }

uint32_t buf_mmap(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags, int fd,
                  uint32_t offset, void* context) {
  if (fd == -1 || (flags & KAVO_MAP_ANONYMOUS))
    return _rtld_vtbl.system.mmap(hint, length, protection, flags, fd, offset, context);
  const auto& extent = *static_cast<const FileExtent*>(context);
  return offset < extent.length ? extent.base + offset : kMapFailed;
}

int buf_munmap(uint32_t address, uint32_t length, void* context, const mapbases* region) {
  if (lies_in_file(address, context)) return 0;
  return _rtld_vtbl.system.munmap(address, length, context, region);
}

int buf_mprotect(uint32_t address, uint32_t length, uint32_t protection, void* context) {
  if (lies_in_file(address, context)) return 0;
  return _rtld_vtbl.system.mprotect(address, length, protection, context);
}

int32_t buf_no_read(int, void*, uint32_t count) { return static_cast<int32_t>(count); }

int buf_no_mprotect(uint32_t, uint32_t, uint32_t, void*) { return 0; }

}  // namespace ravix
