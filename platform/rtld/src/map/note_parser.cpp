#include "map/note_parser.h"

#include <algorithm>

#include "diagnostics.h"
#include "rtld/dl.h"

namespace ravix {
namespace {

constexpr size_t kMaxRecords = 9;
constexpr size_t kMaxText = 64;
constexpr size_t kMaxName = 32;

constexpr struct {
  std::string_view name;
  int bit;
} kModeNames[] = {
    {"RTLD_SHARED", RTLD_SHARED}, {"RTLD_NOW", RTLD_NOW},     {"RTLD_LAZY", RTLD_LAZY},
    {"RTLD_GLOBAL", RTLD_GLOBAL}, {"RTLD_LOCAL", RTLD_LOCAL}, {"RTLD_BIMG", RTLD_BIMG},
    {"RTLD_UIMG", RTLD_UIMG},
};

void parse_record(rtld_obj& obj, std::span<const uint8_t> record) {
  const std::string_view text = note_text(record, sizeof(elf::Nhdr));
  const size_t colon = text.find(':');
  if (text.size() > kMaxText || colon > kMaxName) return;

  char name[kMaxText] = {};
  char value[kMaxText] = {};
  text.copy(name, colon);
  text.copy(value, sizeof(value) - 1, colon + 1);
  RTLD_LOG(ZAL_LOG_HIGH, "note_name : %s note_value: %s ", name, value);
  if (std::string_view(name).starts_with("RTLD_FLAGS")) rtld_update_dlopen_flags(obj, value);
}

}  // namespace

std::string_view note_text(std::span<const uint8_t> note, size_t offset) {
  if (offset >= note.size()) return {};
  const std::string_view rest(reinterpret_cast<const char*>(&note[offset]), note.size() - offset);
  return rest.substr(0, rest.find('\0'));
}

void _rtld_parse_note_info_section(rtld_obj& obj, std::span<const uint8_t> note) {
  const size_t count = std::clamp<size_t>(note.size() / kNoteRecordSize, 1, kMaxRecords);
  for (size_t index = 0; index < count; ++index)
    parse_record(obj, note.subspan(index * kNoteRecordSize));
}

void rtld_update_dlopen_flags(rtld_obj& obj, std::string_view value) {
  for (const auto& [name, bit] : kModeNames) {
    if (value.find(name) != value.npos) obj.mode |= bit;
  }
}

}  // namespace ravix
