// A module file that is in memory already, behind the same calls as one that is opened by path.
#pragma once

#include "services.h"

namespace ravix {

// Its address serves as the descriptor, and as the context of the mapping calls. It does not own
// the bytes.
struct rtld_memfile {
  FileExtent extent;  // first, as in rtld_shared_ctx, so that the mapping calls take either
  uint32_t position;
};
using MemfilePtr = RtldPtr<rtld_memfile>;

// Records an error when out of memory.
[[nodiscard]] MemfilePtr make_memfile(FileExtent extent);
[[nodiscard]] inline int descriptor_of(const rtld_memfile* file) {
  return static_cast<int>(dsp_address(file));
}

void use_memfile_operations(rtld_vtbl::System& system);

int32_t buf_read(int fd, void* destination, uint32_t count);
int32_t buf_lseek(int fd, int32_t offset, int whence);
int buf_close(int fd);
void buf_free(void* context);
// A mapping of the file is a view into it, whose length the caller has to check. Whatever is not
// about the file goes to the installed table.
rtld_map_fn buf_mmap;
rtld_unmap_fn buf_munmap;
rtld_protect_fn buf_mprotect;

// For segments whose pages someone else fills and protects.
int32_t buf_no_read(int fd, void* destination, uint32_t count);
rtld_protect_fn buf_no_mprotect;

}  // namespace ravix
