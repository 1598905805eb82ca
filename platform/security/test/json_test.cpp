/*
 * Exercises a JSON parser that works directly on the text and names a value by its offset there. A
 * lookup follows a dotted path to an offset, which the typed readers and the object and array
 * walks then take; 0 means success and other results are negative. Fixed tables cover paths, the
 * end of walks, integers, strings, literals and doubles. The last test runs these operations on
 * truncated and altered documents, where the results matter less than staying inside the text.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace ravix {
namespace {

// A text in a block of exactly its size, so that AddressSanitizer sees any read past it.
struct Text {
  // The block has no terminating zero, so the parser has to rely on the size it is given. An empty
  // text still gets a block of one byte. The parser receives the block's address, so it must not
  // be used after its Text is gone.
  explicit Text(std::string_view text) : block(new char[std::max<size_t>(text.size(), 1)]()) {
    std::copy(text.begin(), text.end(), block.get());
    JSONParser_Ctor(parser, block.get(), static_cast<int32_t>(text.size()));
  }

  std::unique_ptr<char[]> block;
  JSONParser parser;
};

// The keys include one spelled with an escape that decodes to "ab", an empty one, and one with a
// dot in it. The string in the list contains a bracket and an escaped quote, which must not end
// the array or the string early.
constexpr std::string_view kDocument =
    R"( {"n": 1e+2, "a": {"b" : [10, 20 ,{"": null}]}, "a\u0062": "\u20ac\n", "x.y": 1,)"
    R"( "empty": {}, "list": [true,false,[],"]\"",4,5,6,-7.5E-3] })";

// The value's text, or the result of the lookup.
std::string look_up(const JSONParser& parser, const char* path) {
  uint32_t offset = 0;
  std::string_view json;
  int result = JSONParser_Lookup(parser, 0, path, 0, offset);
  if (result == 0) result = JSONParser_GetJSON(parser, offset, json);
  return result == 0 ? std::string(json) : "result " + std::to_string(result);
}

TEST(Json, PathsLeadToValues) {
  const Text text(kDocument);
  // An empty path component is index 0 in an array and the empty key in an object, hence "a.b."
  // and "a.b.2.". Indices may have leading zeros. The key "x.y" can't be reached because the dot
  // splits the path. -4 means that no such member or element exists; -1 answers an index that
  // isn't a number or a step into a number.
  const std::pair<const char*, const char*> cases[] = {
      {"n", "1e+2"},           {"a.b.1", "20"},
      {"a.b.", "10"},          {"a.b.2.", "null"},
      {"ab", R"("\u20ac\n")"}, {"a.b", R"([10, 20 ,{"": null}])"},
      {"list.007", "-7.5E-3"}, {"list.3", R"("]\"")"},
      {"list.8", "result -4"}, {"list.7x", "result -1"},
      {"lis", "result -4"},    {"lists", "result -4"},
      {"x.y", "result -4"},    {"empty.a", "result -4"},
      {"n.0", "result -1"},    {"list.2.0", "result -4"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(look_up(text.parser, path), expected) << path;

  for (const char* malformed : {R"({"a" 1})", R"({"a":1)", R"({a:1})", R"({"a":+1})", R"({"a":1,)"})
    EXPECT_EQ(look_up(Text(malformed).parser, "a"), "result -1") << malformed;
}

// The enumerator and the offsets that a walk hands back at its end and past it.
TEST(Json, WalksEndInTheirResults) {
  // An arbitrary value that shows whether a call has written to its output.
  constexpr uint32_t kUntouched = 77;
  constexpr auto kEnd = static_cast<uint32_t>(kJsonEnd);
  constexpr auto kFailed = static_cast<uint32_t>(kJsonFailed);
  uint32_t key = kUntouched;
  uint32_t value = kUntouched;
  JSONEnum walk = 0;

  const Text object(" {} ");
  ASSERT_EQ(JSONParser_ObjectEnumInit(object.parser, 0, walk), 0);
  // The end is stored in both the walk and the key, while the value keeps its old content. Calling
  // again after the end is a failure, not another end.
  EXPECT_EQ(JSONParser_ObjectNext(object.parser, walk, key, value), kJsonEnd);
  EXPECT_EQ(std::tuple(walk, key, value), std::tuple(kEnd, kEnd, kUntouched));
  EXPECT_EQ(JSONParser_ObjectNext(object.parser, walk, key, value), kJsonFailed);
  EXPECT_EQ(std::tuple(walk, key, value), std::tuple(kFailed, kFailed, kUntouched));

  const Text array("[1,");
  ASSERT_EQ(JSONParser_ArrayEnumInit(array.parser, 0, walk), 0);
  EXPECT_NE(JSONParser_ArrayNext(array.parser, walk, value), 0);  // the text ends after the comma
  // The first element is at offset 1 and the walk has moved to 3, the end of the text. Both are
  // handed back although the call itself reports an error.
  EXPECT_EQ(std::tuple(walk, value), std::tuple(3u, 1u));
  EXPECT_EQ(JSONParser_ArrayNext(array.parser, walk, value), kJsonFailed);
  EXPECT_EQ(std::tuple(walk, value), std::tuple(kFailed, 1u));

  const Text empty("[ ]");
  ASSERT_EQ(JSONParser_ArrayEnumInit(empty.parser, 0, walk), 0);
  EXPECT_EQ(JSONParser_ArrayNext(empty.parser, walk, value), kJsonEnd);
  // An array walk has no key, so here it is the value that receives the end marker.
  EXPECT_EQ(std::tuple(walk, value), std::tuple(kEnd, kEnd));
}

TEST(Json, IntegersAreWholeAndInRange) {
  // Results are folded into the expected number as INT64_MIN - result, so -1 becomes INT64_MIN + 1
  // and -3 becomes INT64_MIN + 3. No 32-bit value, signed or unsigned, can collide with them.
  constexpr int64_t kNotWhole = INT64_MIN + 1;
  constexpr int64_t kRange = INT64_MIN + 3;
  const struct {
    const char* text;
    int64_t as_signed;
    int64_t as_unsigned;
  } cases[] = {
      {"42", 42, 42},
      {"-5", -5, kRange},
      {"2147483647", INT32_MAX, INT32_MAX},
      {"2147483648", kRange, 2147483648},
      {"-2147483648", INT32_MIN, kRange},
      {"-2147483649", kRange, kRange},
      {"4294967295", kRange, UINT32_MAX},
      {"4294967296", kRange, kRange},
      {"18446744073709551617", kRange, kRange},
      {"1e18446744073709551617", kRange, kRange},
      {"0e99999999999999", 0, 0},
      {"5e9", kRange, kRange},
      {"1e+2", 100, 100},
      {"1.50e1", 15, 15},
      {"0.015E3", 15, 15},
      {"2.0", 2, 2},
      {"10e-1", 1, 1},
      {"10.0e-1", 1, 1},
      {"1.5", kNotWhole, kNotWhole},
      {"10.5e-1", kNotWhole, kNotWhole},
      {"15.0e-1", kNotWhole, kNotWhole},
      {"0.0e-2", kNotWhole, kNotWhole},
  };
  for (const auto& c : cases) {
    const Text text(c.text);
    int32_t as_signed = 0;
    uint32_t as_unsigned = 0;
    int result = JSONParser_GetInt(text.parser, 0, as_signed);
    EXPECT_EQ(result ? INT64_MIN - result : as_signed, c.as_signed) << c.text;
    result = JSONParser_GetUInt(text.parser, 0, as_unsigned);
    EXPECT_EQ(result ? INT64_MIN - result : as_unsigned, c.as_unsigned) << c.text;
  }
}

TEST(Json, StringsAreDecodedAsFarAsTheyFit) {
  const struct {
    const char* text;
    uint32_t size;
    const char* stored;  // nullptr when the read fails
    uint32_t needed;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", 16, "\"\\/\b\f\n\r\t", 9},
      {R"("\u0041\u00E9\u20ac")", 7, "A\xc3\xa9\xe2\x82\xac", 7},
      {R"("abcdef")", 4, "abc", 7},
      {R"("ab\u00e9")", 4},
      {R"("\x")", 16},
      {R"("\u-041")", 16},
      {R"("open\")", 16},
      {"1", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Text text(c.text);
    const auto buffer = std::make_unique<char[]>(c.size);
    uint32_t needed = 0;
    ASSERT_EQ(JSONParser_GetString(text.parser, 0, buffer.get(), c.size, &needed),
              c.stored ? 0 : -1);
    if (!c.stored) continue;
    EXPECT_STREQ(buffer.get(), c.stored);
    // Resets the size to 0, so the measuring call below, which has no buffer, must write it again.
    EXPECT_EQ(std::exchange(needed, 0), c.needed);
    EXPECT_EQ(JSONParser_GetString(text.parser, 0, nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, c.needed);
  }
}

TEST(Json, LiteralsAndDoublesEndWithTheirText) {
  bool flag = false;
  EXPECT_EQ(JSONParser_GetBool(Text("true,").parser, 0, flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(JSONParser_GetBool(Text("false").parser, 0, flag), 0);
  EXPECT_FALSE(flag);
  // A literal has to end where its letters end: a letter or digit behind it is refused, while the
  // comma above and the end of the text are fine.
  for (const char* text : {"truex", "true1", "fals", "null"})
    EXPECT_EQ(JSONParser_GetBool(Text(text).parser, 0, flag), -1) << text;
  EXPECT_EQ(JSONParser_IsNull(Text("null]").parser, 0), 0);
  EXPECT_EQ(JSONParser_IsNull(Text("nullZ").parser, 0), -1);

  JSONParser cut;
  // The parser is told of five characters, "-1.25", but the digits 99 follow in memory. Reading on
  // would give -1.2599. The expected value is exact in binary, so plain equality will do.
  JSONParser_Ctor(cut, "-1.2599", 5);
  double value = 0;
  EXPECT_EQ(JSONParser_GetDouble(cut, 0, value), 0);
  EXPECT_EQ(value, -1.25);
  EXPECT_EQ(JSONParser_GetDouble(cut, 5, value), -1);
  // A number too large for a double is a range error, -3, and not infinity.
  EXPECT_EQ(JSONParser_GetDouble(Text("[1e999]").parser, 1, value), -3);
}

// Every operation at one offset. What they hand back must lie inside the text.
void read_at(const JSONParser& parser, uint32_t offset) {
  const size_t size = parser.text.size();
  JSONType type{};
  int32_t integer = 0;
  double number = 0;
  bool flag = false;
  char buffer[4];
  std::string_view json;
  std::ignore = JSONParser_GetType(parser, offset, type);
  std::ignore = JSONParser_GetInt(parser, offset, integer);
  std::ignore = JSONParser_GetDouble(parser, offset, number);
  std::ignore = JSONParser_GetBool(parser, offset, flag);
  std::ignore = JSONParser_IsNull(parser, offset);
  std::ignore = JSONParser_GetString(parser, offset, buffer, sizeof(buffer), nullptr);
  if (JSONParser_GetJSON(parser, offset, json) == 0) {
    ASSERT_LE(offset + json.size(), size);
  }

  JSONEnum walk = 0;
  uint32_t key = 0;
  uint32_t value = 0;
  // The loops end at the first result other than 0, be it the end or a failure, so a walk that
  // kept succeeding without moving on would hang here.
  if (JSONParser_ObjectEnumInit(parser, offset, walk) == 0) {
    while (JSONParser_ObjectNext(parser, walk, key, value) == 0) ASSERT_LT(value, size);
  }
  if (JSONParser_ArrayEnumInit(parser, offset, walk) == 0) {
    while (JSONParser_ArrayNext(parser, walk, value) == 0) ASSERT_LT(value, size);
  }
}

TEST(Json, NoTruncationOrCorruptionLeadsOutsideTheText) {
  constexpr std::string_view kShort = R"({"a\u0062":[1.5e+1,true,null,{"c":"\n"}], "d":-20e-1})";
  const auto follow_paths = [](const JSONParser& parser) {
    for (const char* path : {"ab.3.c", "d", "list.7", "a.b.2.", "missing"}) look_up(parser, path);
  };

  for (const std::string_view document : {kShort, kDocument}) {
    // Goes from the empty text to the whole document. The offsets include the end and one beyond
    // it, and UINT32_MAX would wrap to 0 if 1 were added to it in 32 bits.
    for (size_t length = 0; length <= document.size(); ++length) {
      const Text text(document.substr(0, length));
      follow_paths(text.parser);
      for (uint32_t offset = 0; offset <= length + 1; ++offset) read_at(text.parser, offset);
      read_at(text.parser, UINT32_MAX);
    }
  }

  // The values that a changed byte can disturb, with the text ending behind it or going on.
  for (uint32_t position = 0; position < kShort.size(); ++position) {
    // The separator at or before the changed byte; the value starts right after it. For position
    // 13, the dot in 1.5e+1, that is the bracket at 11, and the value starts at 12. The text
    // begins with a brace, so the search finds one from any position.
    const uint32_t token = kShort.find_last_of("{[,:", position);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int byte = 0; byte <= UINT8_MAX; ++byte) {
      std::string changed(kShort);
      changed[position] = static_cast<char>(byte);
      for (const size_t length : {size_t{position} + 1, changed.size()}) {
        const Text text(changed.substr(0, length));
        follow_paths(text.parser);
        for (const uint32_t offset : {0u, token, token + 1, position}) read_at(text.parser, offset);
      }
    }
  }
}

}  // namespace
}  // namespace ravix
