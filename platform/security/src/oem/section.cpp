#include "oem/section.h"

#include "base/error.h"

namespace ravix {
namespace {

int find(const JSONParser& section, const char* path, uint32_t& offset) {
  constexpr uint32_t kRoot = 0;
  return JSONParser_Lookup(section, kRoot, path, 0, offset) == 0 ? 0 : kJsonFailed;
}

// The reader takes any other value for the number 0, which is a valid chip id and code group.
int find_number(const JSONParser& section, const char* path, uint32_t& offset) {
  RAVIX_TRY(find(section, path, offset));
  JSONType type = JSONType::Invalid;
  RAVIX_TRY(JSONParser_GetType(section, offset, type));
  return type == JSONType::Number ? 0 : kJsonFailed;
}

}  // namespace

int dynconfig_getchar(const JSONParser& section, const char* path, SectionText& text) {
  uint32_t offset = 0;
  RAVIX_TRY(find(section, path, offset));
  return JSONParser_GetString(section, offset, text.data(), text.size(), nullptr);
}

int dynconfig_getint(const JSONParser& section, const char* path, int32_t& value) {
  uint32_t offset = 0;
  RAVIX_TRY(find_number(section, path, offset));
  return JSONParser_GetInt(section, offset, value);
}

int dynconfig_getuint(const JSONParser& section, const char* path, uint32_t& value) {
  uint32_t offset = 0;
  RAVIX_TRY(find_number(section, path, offset));
  return JSONParser_GetUInt(section, offset, value);
}

int dynconfig_getarraysize(const JSONParser& section, const char* key, uint32_t& count) {
  uint32_t offset = 0;
  JSONEnum walk = 0;
  RAVIX_TRY(find(section, key, offset));
  RAVIX_TRY(JSONParser_ArrayEnumInit(section, offset, walk));

  uint32_t elements = 0;
  int result = 0;
  while ((result = JSONParser_ArrayNext(section, walk, offset)) == 0) ++elements;
  if (result != kJsonEnd) return result;
  count = elements;
  return 0;
}

}  // namespace ravix
