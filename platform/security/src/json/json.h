// A JSON reader that works in place: no copy, no allocation, no tree.
//
// A value is named by its offset in the text, and 0 is the document. The reader checks only as much
// as it needs to find a value (brackets are counted, not matched), but never leaves the text.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravix {

// Results other than 0.
inline constexpr int kJsonFailed = -1;  // malformed, of another type, or outside the text
inline constexpr int kJsonOutOfRange = -3;
inline constexpr int kJsonEnd = -4;  // no further member or element; from a lookup, no such one

struct JSONParser {
  std::string_view text;
};

// The offset of the next member or element; after the end or an error, that result.
using JSONEnum = uint32_t;

enum class JSONType : uint32_t { Object, Array, Number, String, Bool, Null, Invalid = 0x7fffffff };

// A length of 0 or less stands for that of the NUL-terminated text.
void JSONParser_Ctor(JSONParser& parser, const char* text, int32_t length);

// By the value's first character alone.
[[nodiscard]] int JSONParser_GetType(const JSONParser& parser, uint32_t offset, JSONType& type);

[[nodiscard]] int JSONParser_ObjectEnumInit(const JSONParser& parser, uint32_t offset,
                                            JSONEnum& walk);
[[nodiscard]] int JSONParser_ArrayEnumInit(const JSONParser& parser, uint32_t offset,
                                           JSONEnum& walk);
[[nodiscard]] int JSONParser_ObjectNext(const JSONParser& parser, JSONEnum& walk, uint32_t& key,
                                        uint32_t& value);
[[nodiscard]] int JSONParser_ArrayNext(const JSONParser& parser, JSONEnum& walk, uint32_t& value);

// A name or a path is followed by a NUL or a dot, and a length of 0 stands for its NUL-terminated
// length. A path is names and indexes joined by dots: "a.b.1".
[[nodiscard]] int JSONParser_ObjectLookup(const JSONParser& parser, uint32_t offset,
                                          const char* name, uint32_t length, uint32_t& key,
                                          uint32_t& value);
[[nodiscard]] int JSONParser_ArrayLookup(const JSONParser& parser, uint32_t offset, uint32_t index,
                                         uint32_t& value);
[[nodiscard]] int JSONParser_Lookup(const JSONParser& parser, uint32_t offset, const char* path,
                                    uint32_t length, uint32_t& value);

// Decodes into `buffer` and terminates it. Plain characters that do not fit are dropped, while an
// escape that does not fit fails. `needed` gets the size for all of it. Either may be nullptr.
[[nodiscard]] int JSONParser_GetString(const JSONParser& parser, uint32_t offset, char* buffer,
                                       uint32_t size, uint32_t* needed);

// A fraction and an exponent are allowed where the value is whole. A value that is no number reads
// as 0.
[[nodiscard]] int JSONParser_GetInt(const JSONParser& parser, uint32_t offset, int32_t& value);
[[nodiscard]] int JSONParser_GetUInt(const JSONParser& parser, uint32_t offset, uint32_t& value);
[[nodiscard]] int JSONParser_GetDouble(const JSONParser& parser, uint32_t offset, double& value);

[[nodiscard]] int JSONParser_GetBool(const JSONParser& parser, uint32_t offset, bool& value);
[[nodiscard]] int JSONParser_IsNull(const JSONParser& parser, uint32_t offset);
// The value's own text.
[[nodiscard]] int JSONParser_GetJSON(const JSONParser& parser, uint32_t offset,
                                     std::string_view& json);

}  // namespace ravix
