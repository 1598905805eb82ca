// Types, strings and literals.
#include "json/json.h"
#include "json/scanner.h"

namespace ravix {
namespace {

using namespace json;

JSONType type_of(char first) {
  if (first == '{') return JSONType::Object;
  if (first == '[') return JSONType::Array;
  if (first == '"') return JSONType::String;
  if (first == '-' || is_digit(first)) return JSONType::Number;
  if (first == 't' || first == 'f') return JSONType::Bool;
  return first == 'n' ? JSONType::Null : JSONType::Invalid;
}

int read_literal(std::string_view text, uint32_t offset, std::string_view literal) {
  for (const char c : literal) {
    if (at(text, offset++) != c) return kJsonFailed;
  }
  const char next = at(text, offset);
  return is_number_character(next) || is_letter(next) ? kJsonFailed : 0;
}

// Counts all that it is given, and stores what fits in front of the NUL.
class StringSink {
 public:
  StringSink(char* buffer, uint32_t size) : buffer_(buffer), size_(buffer ? size : 0) {}

  void put(char c) {
    ++count_;
    if (stored_ + 1 < size_) buffer_[stored_++] = c;
  }

  [[nodiscard]] bool put_whole(std::string_view bytes) {
    if (buffer_ && stored_ + bytes.size() >= size_) return false;
    for (const char c : bytes) put(c);
    return true;
  }

  void finish(uint32_t* needed) {
    if (size_ != 0) buffer_[stored_] = '\0';
    if (needed) *needed = count_ + 1;
  }

 private:
  char* buffer_;
  uint32_t size_;
  uint32_t stored_ = 0;
  uint32_t count_ = 0;
};

}  // namespace

int JSONParser_GetType(const JSONParser& parser, uint32_t offset, JSONType& type) {
  if (offset >= parser.text.size()) return kJsonFailed;
  type = type_of(parser.text[offset]);
  return 0;
}

int JSONParser_GetString(const JSONParser& parser, uint32_t offset, char* buffer, uint32_t size,
                         uint32_t* needed) {
  const std::string_view text = parser.text;
  if (at(text, offset) != '"') return kJsonFailed;
  StringSink sink(buffer, size);
  for (uint32_t position = offset + 1; position < text.size();) {
    const char c = text[position++];
    if (c == '"') {
      sink.finish(needed);
      return 0;
    }
    if (c != '\\') {
      sink.put(c);
      continue;
    }
    const auto escape = ReadEscape(text, position);
    if (!escape || !sink.put_whole(escape->decoded())) return kJsonFailed;
    position += escape->consumed;
  }
  return kJsonFailed;
}

int JSONParser_GetBool(const JSONParser& parser, uint32_t offset, bool& value) {
  const bool is_true = at(parser.text, offset) == 't';
  const int result = read_literal(parser.text, offset, is_true ? "true" : "false");
  if (result == 0) value = is_true;
  return result;
}

int JSONParser_IsNull(const JSONParser& parser, uint32_t offset) {
  return read_literal(parser.text, offset, "null");
}

int JSONParser_GetJSON(const JSONParser& parser, uint32_t offset, std::string_view& json) {
  const std::string_view text = parser.text;
  uint32_t end = Skip(text, offset);
  if (end <= offset || end > text.size()) return kJsonFailed;
  while (is_one_of(text[end - 1], kWhiteSpace)) --end;
  json = {text.data() + offset, end - offset};
  return 0;
}

}  // namespace ravix
