// A module's notes: where it wants to be placed, which version it is, and how to open it.
#include <algorithm>

#include "base/error.h"
#include "diagnostics.h"
#include "map/mapper.h"
#include "map/note_parser.h"
#include "state.h"

namespace ravix {
namespace {

constexpr std::string_view kVersionPrefix = "lib.ver.1.0.0.";
constexpr uint32_t kFlagsNoteType = 1;
// In a micro-image note, one word for each loadable segment starts here.
constexpr size_t kDescriptorsOffset = 36;

constexpr struct {
  std::string_view name;
  Layout layout;
} kMicroImageNotes[] = {
    {"uimg.dl.ver.1.0.0", Layout::Island},
    {"uimg.dl.ver.2.0.0", Layout::Island},
    {"uimg.dl.ver.3.0.0", Layout::Split},
    {"uimg.dl.ver.4.0.0", Layout::SplitDescribed},
};

Layout layout_named(std::string_view name) {
  for (const auto& note : kMicroImageNotes) {
    if (name.starts_with(note.name)) return note.layout;
  }
  return Layout::Ordinary;
}

bool is_flags_note(std::span<const uint8_t> note) {
  elf::Nhdr header{};
  if (note.size() >= sizeof(header)) memcpy(&header, note.data(), sizeof(header));
  return header.n_type == kFlagsNoteType;
}

}  // namespace

int Mapper::read_notes() {
  for (uint32_t index = 0; const auto* segment = _rtld_getnotesegment(headers_, index); ++index) {
    RTLD_TRACE("found note segment");
    if (segment->p_filesz == 0) continue;
    Note& note = notes_[index];
    RAVIX_TRY(view_note(*segment, note));
    RAVIX_TRY(verify_lone_note(note));
    RAVIX_TRY(apply_note(note));
  }
  return 0;
}

int Mapper::view_note(const elf::Phdr& segment, Note& note) {
  const uint32_t offset = segment.p_offset;
  const uint32_t size = segment.p_filesz;
  const bool in_first_page = uint64_t{offset} + size < _rtld_pagesz;
  if (!file_.holds(offset, size) || (!in_first_page && !note.view.map(file_, offset, size)))
    return RTLD_FAIL("mmap note failed (0x%X B) at 0x%X", segment.p_memsz, offset);

  note.segment = &segment;
  note.bytes = in_first_page ? header_page_.bytes().subspan(offset, size) : note.view.bytes();
  if (in_first_page)
    RTLD_TRACE("note resides in first page");
  else
    RTLD_TRACE("read note segment 0x%X -> %p (0x%X B)", offset, note.view.data(), size);
  return 0;
}

int Mapper::apply_note(const Note& note) {
  const std::string_view name = note_text(note.bytes, sizeof(elf::Nhdr));
  NoteName terminated{};
  name.copy(terminated.data(), terminated.size() - 1);
  RTLD_LOG(ZAL_LOG_HIGH, "note name: %s", terminated.data());

  const Layout layout = layout_named(name);
  if (layout != Layout::Ordinary && obj_->layout == Layout::Ordinary && !(mode_ & RTLD_BIMG))
    return accept_layout(layout, note.bytes);

  if (name.starts_with(kVersionPrefix) && !version_text()) {
    version_note_ = terminated;
    RTLD_LOG(ZAL_LOG_HIGH, "library version for %s is %s", name_, version_text());
  } else if (is_flags_note(note.bytes)) {
    // Of a note in the first page only one record counts.
    const size_t limit = note.view.mapped() ? note.bytes.size() : kNoteRecordSize;
    _rtld_parse_note_info_section(*obj_, note.bytes.first(std::min(limit, note.bytes.size())));
  }
  return 0;
}

int Mapper::accept_layout(Layout layout, std::span<const uint8_t> note) {
  const auto version = static_cast<uint32_t>(layout);
  if (layout == Layout::SplitDescribed ? !table_.island_mmap2 : !table_.island_map.mmap)
    return RTLD_FAIL("uimage v%d not supported", version);
  obj_->layout = layout;
  RTLD_LOG(ZAL_LOG_HIGH, "loading into uimage v%d: %s", version, name_);
  if (!is_split()) return 0;

  const size_t size = headers_.load_count() * sizeof(uint32_t);
  if (!fits(kDescriptorsOffset, size, note.size()))
    return RTLD_FAIL("uimage note too short for the segments of %s", name_);
  memcpy(descriptors_.data(), note.data() + kDescriptorsOffset, size);
  return 0;
}

const char* Mapper::version_text() const {
  return version_note_[0] != '\0' ? &version_note_[kVersionPrefix.size()] : nullptr;
}

}  // namespace ravix
