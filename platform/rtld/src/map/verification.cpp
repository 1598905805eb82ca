// The mapper's side of the signature check: nothing decides a load unless a digest covers it.
#include <algorithm>

#include "address.h"
#include "base/error.h"
#include "diagnostics.h"
#include "map/map_object.h"
#include "map/mapper.h"
#include "state.h"

namespace ravix {
namespace {

int refuse_segment(uint32_t index, const elf::Phdr& segment) {
  return RTLD_REFUSE("segment %d failed hash verification(0x%X B)", index, segment.p_filesz);
}

}  // namespace

int Mapper::start_verification() {
  if (!table_.verify.start) {
    RTLD_TRACE("%s: sigverify skipped for %s, no function specified!", "_rtld_map_object_ex",
               path_);
    return 0;
  }
  const uint8_t* hashes = nullptr;
  uint32_t length = 0;
  if (const elf::Phdr* segment = _rtld_gethashsegment(headers_)) {
    RAVIX_TRY(map_hash_segment(*segment));
    hashes = hash_segment_.data();
    length = std::min(segment->p_memsz, hash_segment_.size());
  }

  sigverify_ctx* context = nullptr;
  const int result = table_.verify.start(name_, header_page_.data(), header_page_.size(), hashes,
                                         length, &context);
  if (result == kVerifyRefused) return RTLD_REFUSE("signature verify start failed for %s", name_);
  if (result != 0) return RTLD_FAIL("signature verify start failed for %s", name_);
  verification_ = context;
  return 0;
}

int Mapper::map_hash_segment(const elf::Phdr& segment) {
  const uint64_t size = align_up<uint64_t>(segment.p_memsz, _rtld_pagesz);
  if (!hash_segment_.map(file_, segment.p_offset, size))
    return RTLD_FAIL("read hash failed (0x%X B) at 0x%X", segment.p_memsz, segment.p_offset);
  const uint8_t* start = hash_segment_.data();
  const uint32_t mapped = hash_segment_.size();
  RTLD_TRACE("read hash segment 0x%X -> %p (0x%X B)", segment.p_offset, start, mapped);

  if (segment.p_filesz > size) return RTLD_FAIL("segment memory size should be >= file size");
  if (segment.p_filesz == 0) return RTLD_FAIL("segment filesize should be greater than 0");
  if (!file_.holds(segment.p_offset, segment.p_filesz))
    return RTLD_FAIL("read hash failed (0x%X B) at 0x%X", segment.p_memsz, segment.p_offset);
  RTLD_TRACE("protect [%p - %p] (0x%X B) R..", start, start + mapped - 1, mapped);
  return hash_segment_.make_read_only() ? 0 : RTLD_FAIL("Cannot protect hash segment");
}

int Mapper::check_library_version() {
  if (!is_library_version_verification_enabled(table_)) return 0;
  const bool is_signed = hash_segment_.mapped();
  int result = 0;
  table_.check_version(version_text(), header_page_.data(), header_page_.size(),
                       is_signed ? hash_segment_.data() : dsp_pointer<uint8_t>(kMapFailed),
                       is_signed ? hash_segment_.size() : 0, name_, &result);
  if (result != 0) RTLD_FAIL("library version verification failed for %s", name_);
  return result;
}

// A loadable segment 0 is verified like any other, so the rest is loaded on the word of headers
// that are not confirmed yet. If one of those could write over it, forged headers would confirm
// themselves: the hash segment has no digest to stop it.
int Mapper::check_header_segment_stands_alone() const {
  const SegmentPlace& first = obj_->places.front();
  for (const SegmentPlace& other : std::span(obj_->places).subspan(1)) {
    if (overlap(first.elf_address, first.size, other.elf_address, other.size))
      return RTLD_FAIL("segment 0 overlaps another segment in %s", name_);
  }
  return 0;
}

int Mapper::verify_header_segment() {
  const elf::Phdr& segment = headers_.all().front();
  if (!table_.verify.segment) return 0;
  if (segment.p_type == elf::SegmentType::Load) return check_header_segment_stands_alone();

  const uint8_t* page = header_page_.data();
  const uint32_t size = segment.p_filesz;
  if (size > header_page_.size())
    return RTLD_FAIL("non-load segment 0 too big (0x%X B) for %s", size, name_);

  RTLD_TRACE("verify segment 0 [%p - %p] (0x%X B)", page, dsp_address(page) + size - 1, size);
  if (table_.verify.segment(verification_, 0, page, size) != 0)
    return RTLD_FAIL("segment 0 failed signature verification (0x%X B) for %s", size, name_);
  remember_checked(segment, page);
  return 0;
}

int Mapper::verify_segment(const elf::Phdr& segment, const void* bytes) const {
  const uint32_t index = headers_.index_of(segment);
  const int result = table_.verify.segment(verification_, index, bytes, segment.p_filesz);
  if (result == kVerifyRefused) return refuse_segment(index, segment);
  if (result != 0) return RTLD_FAIL("segment %d could not be verified, error 0x%x", index, result);
  return 0;
}

// The segment whose digest covers the note's bytes, if there is one.
const elf::Phdr* Mapper::segment_around(const elf::Phdr& note) const {
  for (const elf::Phdr& segment : headers_.all()) {
    const bool checked =
        segment.p_type == elf::SegmentType::Load || headers_.index_of(segment) == 0;
    if (checked && note.p_offset >= segment.p_offset &&
        fits(note.p_offset - segment.p_offset, note.p_filesz, segment.p_filesz))
      return &segment;
  }
  return nullptr;
}

int Mapper::verify_lone_note(const Note& note) const {
  if (!table_.verify.segment || segment_around(*note.segment)) return 0;
  return verify_segment(*note.segment, note.bytes.data());
}

// For a loadable segment these are where it was written: the check of confirm_early_reads is
// against the bytes in memory, whether they were hashed inline or by a pool job.
void Mapper::remember_checked(const elf::Phdr& segment, const uint8_t* bytes) {
  checked_bytes_[headers_.index_of(segment)] = bytes;
}

// The headers and the notes were read apart from the segments that hold them, and whoever serves
// the file need not have answered the same both times.
int Mapper::confirm_early_reads() const {
  if (!table_.verify.segment) return 0;
  const elf::Phdr& first = headers_.all().front();
  const auto page = header_page_.bytes().first(std::min(first.p_filesz, header_page_.size()));
  if (!std::equal(page.begin(), page.end(), checked_bytes_[0])) return refuse_segment(0, first);

  for (const Note& note : notes_) {
    const elf::Phdr* around = note.segment ? segment_around(*note.segment) : nullptr;
    if (!around) continue;
    const uint8_t* checked =
        checked_bytes_[headers_.index_of(*around)] + (note.segment->p_offset - around->p_offset);
    if (!std::equal(note.bytes.begin(), note.bytes.end(), checked))
      return refuse_segment(headers_.index_of(*note.segment), *note.segment);
  }
  return 0;
}

}  // namespace ravix
