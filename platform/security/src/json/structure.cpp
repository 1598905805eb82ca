// Walking objects and arrays, and finding values in them.
#include <algorithm>

#include "base/error.h"
#include "json/json.h"
#include "json/scanner.h"

namespace ravix {
namespace {

using namespace json;

size_t JSONParser_strlen(const char* text) { return text ? std::string_view(text).size() : 0; }

std::string_view text_of(const char* text, size_t length) {
  return {text, length != 0 ? length : JSONParser_strlen(text)};
}

// Only the document may begin with white space.
uint32_t start_of_value(std::string_view text, uint32_t offset) {
  return offset == 0 ? skip_white_space(text, 0) : offset;
}

// An empty object or array passes: walk rests on the closing bracket, which the first step then
// reports as kJsonEnd.
int JSONParser_EnumInit(std::string_view text, uint32_t offset, JSONEnum& walk, char open) {
  offset = start_of_value(text, offset);
  if (at(text, offset) != open) return kJsonFailed;
  walk = skip_white_space(text, offset + 1);
  return walk < text.size() ? 0 : kJsonFailed;
}

// Leaves the result in the enumerator and in the offsets that were asked for.
template <typename... Offsets>
int end_walk(int result, Offsets&... offsets) {
  ((offsets = static_cast<uint32_t>(result)), ...);
  // As an offset, a negative result lies far past the text: kJsonEnd becomes 0xfffffffc, so a
  // further step gives kJsonFailed.
  return result;
}

bool ends_item(char c, char close) { return c == ',' || c == close; }

// `position` is that of the comma or the closing bracket after an item.
int advance(std::string_view text, uint32_t position, JSONEnum& walk) {
  // A comma is skipped with the white space behind it, while a closing bracket stays for the next
  // step to find.
  walk = text[position] == ',' ? Skip(text, position) : position;
  return walk < text.size() ? 0 : kJsonFailed;
}

bool ends_name(char c) { return c == '\0' || c == '.'; }

bool key_matches(std::string_view text, uint32_t key, std::string_view name) {
  for (uint32_t position = key + 1; position < text.size();) {
    const char c = text[position++];
    // This character may lie just behind the view, which is why a name must be followed by a NUL
    // or a dot.
    if (c == '"') return ends_name(*name.data());
    if (name.starts_with('.')) return false;

    const auto next = c == '\\' ? ReadEscape(text, position) : Escape{{c}, 1, 0};
    // A name that is used up matches no further character, so a longer key fails here.
    if (!next || !name.starts_with(next->decoded())) return false;
    position += next->consumed;
    name.remove_prefix(next->count);
  }
  return false;
}

int look_up_index(const JSONParser& parser, uint32_t offset, std::string_view digits,
                  uint32_t& value) {
  uint32_t index = 0;
  for (; is_digit(at(digits, 0)); digits.remove_prefix(1))
    index = index * kDecimal + (digits.front() - '0');
  // Here too the character behind the view may be read. A component such as 1x fails.
  if (!ends_name(*digits.data())) return kJsonFailed;
  return JSONParser_ArrayLookup(parser, offset, index, value);
}

// The offset goes in as that of the container and comes out as that of the value found in it; the
// key's offset is dropped.
int descend(const JSONParser& parser, uint32_t& offset, std::string_view component) {
  const uint32_t start = start_of_value(parser.text, offset);
  uint32_t key = 0;
  switch (at(parser.text, start)) {
    case '{':
      return JSONParser_ObjectLookup(parser, start, component.data(), component.size(), key,
                                     offset);
    case '[':
      return look_up_index(parser, start, component, offset);
    default:
      return kJsonFailed;
  }
}

}  // namespace

void JSONParser_Ctor(JSONParser& parser, const char* text, int32_t length) {
  // A negative length becomes 0, which text_of takes as a request to measure.
  parser.text = text_of(text, std::max(length, 0));
}

int JSONParser_ObjectEnumInit(const JSONParser& parser, uint32_t offset, JSONEnum& walk) {
  return JSONParser_EnumInit(parser.text, offset, walk, '{');
}

int JSONParser_ArrayEnumInit(const JSONParser& parser, uint32_t offset, JSONEnum& walk) {
  return JSONParser_EnumInit(parser.text, offset, walk, '[');
}

int JSONParser_ObjectNext(const JSONParser& parser, JSONEnum& walk, uint32_t& key,
                          uint32_t& value) {
  const std::string_view text = parser.text;
  const uint32_t position = walk;
  if (position >= text.size()) return end_walk(kJsonFailed, walk, key);
  if (text[position] == '}') return end_walk(kJsonEnd, walk, key);

  // For {"a": 1, "b": 2} with walk at 1, these three are 4, 6 and 7, and walk moves on to 9.
  const uint32_t after_key = Skip(text, position);
  const uint32_t value_start = Skip(text, after_key);
  const uint32_t after_value = Skip(text, value_start);
  // One check after all three skips is enough, because Skip and at accept positions past the end.
  if (text[position] != '"' || at(text, after_key) != ':' || !ends_item(at(text, after_value), '}'))
    return end_walk(kJsonFailed, walk, key, value);
  key = position;
  value = value_start;
  return advance(text, after_value, walk);
}

int JSONParser_ArrayNext(const JSONParser& parser, JSONEnum& walk, uint32_t& value) {
  const std::string_view text = parser.text;
  if (walk >= text.size()) return end_walk(kJsonFailed, walk);
  if (text[walk] == ']') return end_walk(kJsonEnd, walk, value);
  const uint32_t after_value = Skip(text, walk);
  if (!ends_item(at(text, after_value), ']')) return end_walk(kJsonFailed, walk, value);
  value = walk;
  return advance(text, after_value, walk);
}

int JSONParser_ObjectLookup(const JSONParser& parser, uint32_t offset, const char* name,
                            uint32_t length, uint32_t& key, uint32_t& value) {
  JSONEnum walk = 0;
  RAVIX_TRY(JSONParser_ObjectEnumInit(parser, offset, walk));
  const std::string_view wanted = text_of(name, length);
  // The first of several equal names wins. With no match the walk ends in kJsonEnd, which also
  // overwrites key and value.
  do {
    RAVIX_TRY(JSONParser_ObjectNext(parser, walk, key, value));
  } while (!key_matches(parser.text, key, wanted));
  return 0;
}

int JSONParser_ArrayLookup(const JSONParser& parser, uint32_t offset, uint32_t index,
                           uint32_t& value) {
  JSONEnum walk = 0;
  RAVIX_TRY(JSONParser_ArrayEnumInit(parser, offset, walk));
  // Index 0 takes one step and index 2 takes three; an index past the last element meets kJsonEnd.
  do {
    RAVIX_TRY(JSONParser_ArrayNext(parser, walk, value));
  } while (index-- > 0);
  return 0;
}

int JSONParser_Lookup(const JSONParser& parser, uint32_t offset, const char* path, uint32_t length,
                      uint32_t& value) {
  for (std::string_view rest = text_of(path, length);;) {
    const size_t dot = rest.find('.');
    // Each component is cut at its dot but still lies within the path, so the character behind it
    // can be read. The path a.b.1 descends by a, b and 1, with offset moving from one value to the
    // next.
    RAVIX_TRY(descend(parser, offset, {rest.data(), std::min(dot, rest.size())}));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // The caller's value is written only once the whole path has been followed.
  value = offset;
  return 0;
}

}  // namespace ravix
