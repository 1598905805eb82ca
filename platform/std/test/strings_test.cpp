#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZAL/std.h"

namespace {

using namespace std::string_literals;

TEST(Strings, LengthIsRightAtEveryAlignment) {
  for (int start = 0; start < 4; ++start) {
    for (int length = 0; length < 14; ++length) {
      alignas(4) char text[24];
      memset(text, 0x80 + length % 2, sizeof text);
      text[start + length] = '\0';
      EXPECT_EQ(std_strlen(text + start), length);
    }
  }
}

TEST(Strings, BoundedCopiesReportWhatTheyNeeded) {
  char buffer[] = "######";
  EXPECT_EQ(std_strlcpy(buffer, "hello", 0), 5);
  EXPECT_EQ(std_strlcat(buffer, "ab", 4), 6);  // not terminated within its size
  EXPECT_STREQ(buffer, "######");

  EXPECT_EQ(std_strlcpy(buffer, "hello", 4), 5);
  EXPECT_EQ(std::string(buffer, 6), "hel\0##"s);
  EXPECT_EQ(std_strlcpy(buffer, buffer + 1, 4), 2);
  EXPECT_EQ(std_strlcat(buffer, "cde", 4), 5);
  EXPECT_EQ(std::string(buffer, 6), "elc\0##"s);

  const uint16_t units[] = {0x100, 0xffff, 0x100, 0};
  uint16_t wide[5];
  EXPECT_EQ(std_wstrlcpy(wide, units, 3), 3);
  EXPECT_EQ(std_wstrlcat(wide, units, 5), 5);
  EXPECT_EQ(std_wstrlen(wide), 4);
  EXPECT_EQ(std_wstrncmp(wide, units, 3), 0);
  EXPECT_EQ(std_wstrcmp(wide, units), 0xffff);
  EXPECT_EQ(std_wstrchr(wide, 0xffff), wide + 1);
  EXPECT_EQ(std_wstrrchr(wide, 0xffff), wide + 3);
}

TEST(Strings, CompareAsUnsignedAndFoldOnlyAscii) {
  EXPECT_EQ(std_strcmp("\xff", "a"), 0xff - 'a');
  EXPECT_EQ(std_strcmp("a", "ab"), -'b');
  EXPECT_EQ(std_strncmp("abc", "abd", 2), 0);
  EXPECT_EQ(std_strncmp("a", "b", -1), 0);
  EXPECT_EQ(std_strnicmp("ABC", "abd", 3), -1);
  EXPECT_EQ(std_stricmp("Hello", "hELLO"), 0);
  EXPECT_NE(std_stricmp("[", "{"), 0);
  EXPECT_EQ(std_memcmp("a\0\xff", "a\0\x01", 3), 0xfe);
}

TEST(Strings, SearchesFindTheirPlaceOrSaySo) {
  const char* const s =
      "aaab\xff"
      "Ca";
  const struct {
    const void* found;
    const void* expected;
  } cases[] = {
      {std_strchr(s, 0), s + 7},
      {std_strchr(s, 0xff), s + 4},
      {std_strchr(s, 'a' + 256), nullptr},
      {std_strchr(nullptr, 'a'), nullptr},
      {std_strchrend(s, 'z'), s + 7},
      {std_strrchr(s, 'a'), s + 6},
      {std_strrchr(s, 'z'), nullptr},
      {std_strstr(s, "aab"), s + 1},
      {std_strstr(s, ""), s},
      {std_strstr(s, "Cab"), nullptr},
      {std_strbegins(s, "aa"), s + 2},
      {std_strbegins(s, "AA"), nullptr},
      {std_stribegins(s, "AA"), s + 2},
      {std_strends(s, "ca"), nullptr},
      {std_striends(s, "ca"), s + 5},
      {std_strends(s + 6, "Ca"), nullptr},
      {std_strchrs(s, "C\xff"), s + 4},
      {std_strchrs(s, "z"), nullptr},
      {std_strchrsend(s, "z"), s + 7},
      {s + std_strspn(s, "aa"), s + 3},
      {std_memstr(s, "aab", 4), s + 1},
      {std_memstr(s, "aab", 3), nullptr},
      {std_memchr(s, 'b', 3), nullptr},
      {std_memchrend(s, 'b', 2), s + 2},
      {std_memchrend(s, 'b', -1), s},
      {std_memrchr(s, 'a', 6), s + 2},
      {std_memrchrbegin(s, 'z', 6), s},
      {std_memchrsend(s, "z", 8), s + 8},
      {std_memchrsend(s, "Cb", 8), s + 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found, c.expected) << "case " << &c - cases;
}

TEST(Memory, SizedCopiesKeepToTheSmallerSize) {
  char buffer[] = "abcdef";
  EXPECT_EQ(std_memsmove(buffer, -1, "xyz", 3), -1);
  EXPECT_EQ(std_memscpy(buffer, 3, "xyz", -1), -1);
  EXPECT_EQ(std_memsmove(buffer + 1, 3, buffer, 6), 3);
  EXPECT_EQ(memscpy(buffer + 4, SIZE_MAX, "xyz", 1), 1u);
  EXPECT_STREQ(buffer, "aabcxf");
}

TEST(Arithmetic, Saturates) {
  EXPECT_EQ(smath_Add(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(smath_Sub(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(smath_Mul(65536, -65536), INT32_MIN);
  EXPECT_EQ(smath_Mul(-3, 4), -12);
}

TEST(ByteOrder, BigEndianCopyFollowsItsFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"LS", "dcbafejihgk"},           {"Q", "hgfedcbaijk"},   {"1S", "acbdfegihjk"},
      {"S0S", "bacdefghijk"},          {"SxS", "bacdefghijk"}, {"", "abcdefghijk"},
      {"99999999999S", "abcdefghijk"},
  };
  for (const auto& [fields, expected] : cases) {
    char copy[12] = {};
    EXPECT_EQ(std_CopyBE(copy, 11, "abcdefghijklm", 13, fields), 11);
    EXPECT_STREQ(copy, expected) << fields;
    std_CopyBE(copy, 11, copy, 11, fields);
    EXPECT_STREQ(copy, "abcdefghijk") << fields;
  }
}

}  // namespace
