// Flags notes: records of "name:value" by which a module adds to the mode that it is opened with.
#pragma once

#include <span>
#include <string_view>

#include "object.h"

namespace ravix {

inline constexpr size_t kNoteRecordSize = 148;

// The text from `offset` up to a NUL or the end of the bytes.
std::string_view note_text(std::span<const uint8_t> note, size_t offset);

// The first record is read even when it is short; a later one only when it is whole.
void _rtld_parse_note_info_section(rtld_obj& obj, std::span<const uint8_t> note);
void rtld_update_dlopen_flags(rtld_obj& obj, std::string_view value);

}  // namespace ravix
