// A module that the preload mapper has placed already: only its record is built here.
#include <algorithm>

#include "base/arithmetic.h"
#include "base/error.h"
#include "diagnostics.h"
#include "map/headers.h"
#include "map/map_object.h"
#include "state.h"

namespace ravix {
namespace {

class PreloadMapper {
 public:
  PreloadMapper(const char* path, const rtld_vtbl& table) : path_(path), table_(table) {}

  ObjectPtr run(int mode, uint32_t value, uint8_t flag) {
    const int result = map(mode, value, flag);
    if (result == 0) return std::move(obj_);
    if (obj_) context().result = result;
    return nullptr;
  }

 private:
  int map(int mode, uint32_t value, uint8_t flag) {
    RAVIX_TRY(create_object(mode));
    RAVIX_TRY(prepare_exchange(value, flag));
    if (const int result = table_.map_preloaded(request_.get(), answer_.get())) {
      RTLD_FAIL("Failed to map and get preload data for %s", name());
      return result;
    }
    adopt_image();
    RAVIX_TRY(headers_.parse({header_page_.get(), _rtld_pagesz}, name()));
    if (table_.check_arch && table_.check_arch(headers_.file().e_flags) != 1)
      return RTLD_FAIL("Failed to perform version check during preload.");
    if (table_.verify.start && !answer_->verified)
      return RTLD_FAIL("SigVerify failed for %s", name());
    RAVIX_TRY(adopt_segments());
    return adopt_special_segments(*obj_, headers_, name());
  }

  int create_object(int mode);
  int prepare_exchange(uint32_t value, uint8_t flag);
  void adopt_image();
  int adopt_segments();

  rtld_shared_ctx& context() { return *static_cast<rtld_shared_ctx*>(obj_->context); }
  [[nodiscard]] const char* name() const { return without_dot_slash(obj_->path); }

  const char* path_;
  const rtld_vtbl& table_;
  ObjectPtr obj_;
  RtldPtr<user_ctx> request_;
  RtldPtr<preload_data> answer_;
  RtldPtr<seg_info[]> segments_;
  RtldPtr<uint8_t[]> header_page_;
  ModuleHeaders headers_;
};

int PreloadMapper::create_object(int mode) {
  auto shared = rtld_make<rtld_shared_ctx>();
  if (!shared) return RTLD_FAIL("failed to alloc %d bytes", sizeof(rtld_shared_ctx));
  obj_ = _rtld_obj_new(shared.get(), buf_free);
  if (!obj_) return RTLD_FAIL("_rtld_obj_new failed");
  static_cast<void>(shared.release());
  obj_->preloaded = true;
  obj_->segments_reported = true;
  obj_->mode = mode;
  RAVIX_TRY(set_path(*obj_, path_));

  mapbases* region = rtld_make<mapbases>().release();
  if (!region) return RTLD_FAIL("failed to alloc %d bytes for mapbases", sizeof(mapbases));
  *region = {.release = table_.shared_munmap, .protect = table_.system.mprotect};
  obj_->regions = {region, 1};
  return 0;
}

int PreloadMapper::prepare_exchange(uint32_t value, uint8_t flag) {
  request_ = rtld_make<user_ctx>();
  if (!request_) return RTLD_FAIL("Failed to allocate user_ctx of size %d bytes", sizeof(user_ctx));
  *request_ = {.name = name(),
               .name_length = static_cast<uint32_t>(strlen(name())),
               .mode = static_cast<uint32_t>(obj_->mode),
               .value = value,
               .flag = flag};

  answer_ = rtld_make<preload_data>();
  if (!answer_) return RTLD_FAIL("Failed to allocate preload_data");
  segments_ = rtld_make_array<seg_info>(kMaxProgramHeaders);
  if (!segments_) return RTLD_FAIL("Failed to allocate seg_info");
  header_page_ = rtld_make_array<uint8_t>(_rtld_pagesz);
  if (!header_page_) return RTLD_FAIL("Failed to allocate pHdrs");
  answer_->segments = segments_.get();
  answer_->header_page = header_page_.get();
  return 0;
}

void PreloadMapper::adopt_image() {
  mapbases& region = obj_->regions.front();
  region.elf_base = answer_->elf_base;
  region.base = region.write_base = answer_->base;
  region.size = answer_->size;
  RTLD_LOG(ZAL_LOG_HIGH, "mapped [%p - %p] (%ld Bytes)", region.base, region.base + region.size,
           region.size);

  obj_->layout = static_cast<Layout>(answer_->layout);
  obj_->segments = {segments_.release(), std::min(answer_->segment_count, kMaxProgramHeaders)};
  context() = {.path = obj_->path,
               .path_length = request_->name_length,
               .segments = obj_->segments.data(),
               .segments_size = static_cast<uint32_t>(obj_->segments.size_bytes()),
               .segment_count = static_cast<uint32_t>(obj_->segments.size()),
               .tag = request_->tag,
               .mode = static_cast<uint32_t>(obj_->mode),
               .external_source = request_->flag == 1};
}

int PreloadMapper::adopt_segments() {
  if (headers_.load_count() != obj_->segments.size())
    return RTLD_FAIL("preload data does not match the segments of %s", name());
  const mapbases& region = obj_->regions.front();
  for (uint32_t number = 0; number < obj_->segments.size(); ++number) {
    const elf::Phdr& segment = headers_.load(number);
    const uint32_t offset = segment.p_vaddr - region.elf_base;
    if (!fits(offset, segment.p_memsz, region.size))
      return RTLD_FAIL("segment outside its region in %s", name());
    obj_->segments[number].start = region.base + offset;
    obj_->segments[number].protect = buf_no_mprotect;
    zero_fill(segment, region.base + offset);
  }
  return 0;
}

}  // namespace

ObjectPtr _rtld_map_object_ex_preload(const char* path, const rtld_vtbl& table, int mode,
                                      uint32_t value, uint8_t flag) {
  return PreloadMapper(path, table).run(mode, value, flag);
}

}  // namespace ravix
