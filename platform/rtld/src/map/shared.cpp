// RTLD_SHARED: the segments are not copied but verified in the file, whose pages the shared-mapping
// service puts behind region 0.
#include "base/error.h"
#include "diagnostics.h"
#include "map/mapper.h"
#include "rtld/dl.h"

namespace ravix {

int Mapper::make_shared_context() {
  FileExtent extent{};
  if (table_.query_shared_file)
    table_.query_shared_file(file_.memory(), &extent.base, &extent.length);
  else if (file_.memory())
    extent = file_.memory()->extent;
  else
    return RTLD_FAIL("ctx is NULL");

  shared_ = rtld_make<rtld_shared_ctx>().release();
  if (!shared_) return RTLD_FAIL("failed to alloc %d bytes", sizeof(rtld_shared_ctx));
  *shared_ = {.file = extent,
              .path = obj_->path,
              .path_length = obj_->path_length,
              .r_pool = 0,
              .rw_pool = 1,
              .segments = obj_->segments.data(),
              .segments_size = static_cast<uint32_t>(obj_->segments.size_bytes()),
              .segment_count = static_cast<uint32_t>(obj_->segments.size()),
              .region_size = obj_->regions.front().size,
              .region_elf_base = obj_->regions.front().elf_base,
              .micro_image = obj_->layout != Layout::Ordinary,
              .tag = UINT32_MAX,
              .mode = static_cast<uint32_t>(obj_->mode),
              .external_source = table_.query_shared_file != nullptr};

  // The file's own record still serves as the descriptor until the load ends.
  memory_.reset(file_.memory());
  obj_->context = shared_;
  obj_->release_context = buf_free;
  return 0;
}

int Mapper::prepare_shared_placement() {
  obj_->mode |= RTLD_NOW;
  RAVIX_TRY(make_shared_context());
  table_.system.read = buf_no_read;

  if (!table_.get_pool_ids) return RTLD_FAIL("get_pool_ids() API is not defined");
  if (table_.get_pool_ids(name_, &shared_->r_pool, &shared_->rw_pool, shared_) != 0)
    return RTLD_FAIL("Failed to get pool information for %s", name_);
  // Reported like an error, so that it reaches every log; the load goes on.
  RTLD_FAIL("r_pool id %d & rw_poolid %d", shared_->r_pool, shared_->rw_pool);

  if (!table_.shared_mmap) return RTLD_FAIL("vtbl entry for shared_mmap() is not set");
  if (!table_.shared_munmap) return RTLD_FAIL("vtbl entry for shared_munmap() is not set");
  obj_->regions.front().release = table_.shared_munmap;
  return 0;
}

// Moves `write_address` to the segment's bytes in the file.
int Mapper::share_segment(uint32_t number, uint32_t& write_address) {
  const elf::Phdr& segment = headers_.load(number);
  if (!fits(segment.p_offset, segment.p_filesz, shared_->file.length))
    return RTLD_FAIL("segment %d lies outside the file %s", headers_.index_of(segment), name_);
  if (obj_->layout == Layout::Ordinary && !(segment.p_flags & elf::kSegmentExecute))
    kavo_mem_cache_clean(write_address, segment.p_memsz, KAVO_CACHE_INVALIDATE, KAVO_DCACHE);
  obj_->segments[number].protect = buf_no_mprotect;
  write_address = shared_->file.base + segment.p_offset;
  return 0;
}

}  // namespace ravix
