// The order of a load's steps, its first two, and what it leaves behind.
#include "map/mapper.h"

#include "base/error.h"
#include "diagnostics.h"
#include "map/map_object.h"
#include "state.h"

namespace ravix {

Mapper::Mapper(const char* path, rtld_vtbl& table, MemfilePtr memory, int mode)
    : path_(path),
      name_(without_dot_slash(path)),
      mode_(mode),
      table_(table),
      memory_(std::move(memory)),
      file_(table, name_, memory_.get()) {}

ObjectPtr Mapper::run() {
  int result = map();
  if (result == 0) mark_device_load();
  const Stopwatch watch;
  release_temporaries();
  if (result != 0) {
    if (shared_) shared_->result = result;
    return nullptr;
  }
  obj_->times.release = watch.elapsed();
  return std::move(obj_);
}

int Mapper::map() {
  RAVIX_TRY(create_object());
  if (mode_ & RTLD_ROOT_PRELOAD) return RTLD_FAIL("PreLoad is supported only on root PD");
  RAVIX_TRY(read_headers());
  RAVIX_TRY(start_verification());
  RAVIX_TRY(read_notes());
  RAVIX_TRY(check_library_version());
  RAVIX_TRY(describe_segments());
  RAVIX_TRY(place());
  RAVIX_TRY(verify_header_segment());
  RAVIX_TRY(load_segments());
  RAVIX_TRY(confirm_early_reads());
  return adopt_special_segments(*obj_, headers_, name_);
}

int Mapper::create_object() {
  const Stopwatch watch;
  RAVIX_TRY(file_.open());
  obj_ = _rtld_obj_new(memory_.get(), memory_ ? buf_free : nullptr);
  if (!obj_) return RTLD_FAIL("_rtld_obj_new failed");
  static_cast<void>(memory_.release());
  obj_->times.open = watch.elapsed();
  obj_->mode = mode_;
  return set_path(*obj_, path_);
}

int Mapper::read_headers() {
  const Stopwatch watch;
  if (!header_page_.map(file_, 0, _rtld_pagesz))
    return RTLD_FAIL("mmap hdrs failed (0x%X B) at 0x%X", _rtld_pagesz, 0);
  RTLD_TRACE("read headers 0x%X -> %p (0x%X B)", 0, header_page_.data(), header_page_.size());
  obj_->times.header = watch.elapsed();
  if (!header_page_.make_read_only()) return RTLD_FAIL("Cannot protect ELF/Program header");

  RAVIX_TRY(headers_.parse(header_page_.bytes(), name_));
  if (table_.verify.segment) RAVIX_TRY(headers_.check_first_segment());
  return table_.check_arch && table_.check_arch(headers_.file().e_flags) != 1 ? -1 : 0;
}

// Its checks were made without the device's configuration, so no other open may ever take it.
void Mapper::mark_device_load() { obj_->for_device = works_for_device(); }

// The verification context points into the views, so it goes first.
void Mapper::release_temporaries() {
  if (verification_) table_.verify.stop(verification_);
  header_page_.release();
  hash_segment_.release();
  for (Note& note : notes_) {
    if (note.view.mapped()) RTLD_TRACE("unmap NOTE %p 0x%X", note.view.data(), note.view.size());
    note.view.release();
  }
}

ObjectPtr _rtld_map_object_ex(const char* path, rtld_vtbl& table, MemfilePtr file, int mode) {
  return Mapper(path, table, std::move(file), mode).run();
}

}  // namespace ravix
