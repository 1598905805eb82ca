// Where a module lies in memory: the records that the linker shares with its mapping services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp_ptr.h"

namespace ravix {

struct mapbases;

inline constexpr uint32_t kMapFailed = UINT32_MAX;
inline constexpr uint32_t kMaxProgramHeaders = 10;

// `protection` is KAVO_PERM_*, and `context` is the module's placement context.
using rtld_map_fn = uint32_t(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags,
                             int fd, uint32_t offset, void* context);
// `region` is nullptr for a mapping that is no region of a module.
using rtld_unmap_fn = int(uint32_t address, uint32_t length, void* context, const mapbases* region);
using rtld_protect_fn = int(uint32_t address, uint32_t length, uint32_t protection, void* context);

// One region of a module.
struct mapbases {
  uint32_t elf_base = 0;
  uint32_t base = kMapFailed;  // until it is mapped
  uint32_t write_base = kMapFailed;
  uint32_t size = 0;
  rtld_unmap_fn* release = nullptr;
  rtld_protect_fn* protect = nullptr;
};

// One loadable segment.
struct seg_info {
  uint32_t start;  // the ELF address until the segment is placed
  uint32_t padding;
  uint64_t memory_size;
  uint64_t file_size;
  uint32_t protection;
  uint32_t file_offset;
  dsp_ptr<rtld_protect_fn> protect;
  dsp_ptr<void> context;
};
static_assert(sizeof(seg_info) == 40 && offsetof(seg_info, protection) == 24);

// A module file in memory.
struct FileExtent {
  uint32_t base;
  uint32_t length;

  [[nodiscard]] bool contains(uint32_t address) const { return address - base < length; }
};

// The placement context of a shared or preloaded module.
struct rtld_shared_ctx {
  FileExtent file;
  dsp_ptr<const char> path;
  uint32_t path_length;
  int32_t r_pool;
  int32_t rw_pool;
  dsp_ptr<seg_info> segments;
  uint32_t segments_size;
  uint32_t segment_count;
  uint32_t region_size;
  uint32_t region_elf_base;
  uint8_t micro_image;
  uint32_t tag;  // -1, or what the preload mapper left in its request
  uint32_t mode;
  uint32_t reserved[2];
  uint8_t external_source;  // the file came from the context query, or the preload asked for it
  int32_t result;           // of a failed load
};
static_assert(sizeof(rtld_shared_ctx) == 72 && offsetof(rtld_shared_ctx, micro_image) == 44 &&
              offsetof(rtld_shared_ctx, mode) == 52 && offsetof(rtld_shared_ctx, result) == 68);

// The request to the preload mapper.
struct user_ctx {
  dsp_ptr<const char> name;
  uint32_t name_length;
  uint32_t mode;
  uint32_t tag;
  uint32_t value;
  uint8_t flag;
};
static_assert(sizeof(user_ctx) == 24 && offsetof(user_ctx, flag) == 20);

// Its answer. The linker supplies the two buffers.
struct preload_data {
  dsp_ptr<uint8_t> header_page;
  uint8_t layout;
  uint32_t elf_base;
  uint32_t size;
  dsp_ptr<seg_info> segments;  // room for kMaxProgramHeaders
  uint32_t unused;
  uint32_t segment_count;
  uint32_t base;
  uint8_t verified;
};
static_assert(sizeof(preload_data) == 36 && offsetof(preload_data, verified) == 32);

}  // namespace ravix
