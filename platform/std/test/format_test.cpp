#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "ZAL/buf_bound.h"
#include "formatted.h"

namespace ravix::test {
namespace {

using namespace std::string_literals;

TEST(Formatter, ConvertsIntegersAndText) {
  const char* const none = nullptr;
  const Formatting cases[] = {
      {"", none},
      {"|     |", "%s|%5s|", none, none},
      {"000ab|ab|abc  |abc", "%05s|%.2s|%-5s|%.*s", "ab", "abcdef", "abc", -3, "abc"},
      {"a\0  b"s, "%c%c%3c", 0x161, 0, 'b'},
      {"300 -70000", "%hhd %hd", 300, -70000},
      {"4294967295 -1", "%u %i", -1, -1},
      {"-9223372036854775808", "%lld", INT64_MIN},
      {"1777777777777777777777 100000000 ff", "%Lo %jx %x", UINT64_MAX, 1ULL << 32, 255},
      {"2 2 00000002", "%lu %zu %p", 0x100000002, 0x100000002, 0x100000002},
      {"00001234 0X0000ABCD   00000001", "%p %#p %010p", 0x1234, 0xabcd, 1},
      {"|0|0x1f|0X1F", "%.0d|%#x|%#x|%#X", 0, 0, 31, 31},
      {"010 00010 010 0", "%#o %#05o %#.3o %#o", 8, 8, 8, 0},
      {"+5  5 5", "%+ d % d %+u", 5, 5, 5},
      {"42   |42   |7    |   42", "%-5d|%*d|%-05d|%*d", 42, -5, 42, 7, 5, 42},
      {"-0042|  -042|0x002a", "%05d|%06.3d|%#06x", -42, -42, 42},
      {"0|0|0    |", "%0d|%0x|%-05d|", 0, 0, 0},
      {"% k td n 1", "%% %5k %td %n %d", 1},
      {"a", "a%"},
      {"a", "a%-5.2ll"},
  };
  for (const Formatting& c : cases) EXPECT_EQ(c.actual, c.expected) << c.format;
}

TEST(Formatter, IsRightAtEveryBufferSize) {
  const std::string whole = "id  -0042|0xff    |  2.50|text";
  for (int size = -1; size <= static_cast<int>(whole.size()) + 2; ++size) {
    std::string buffer(whole.size() + 8, '#');
    std::string expected = buffer;
    if (size > 0) {
      const std::string kept = whole.substr(0, size - 1) + '\0';
      expected.replace(1, kept.size(), kept);
    }
    EXPECT_EQ(std_snprintf(&buffer[1], size, "id%7.4d|%-#8x|%6.2f|%s", -42, 255, 2.5, "text"),
              whole.size());
    EXPECT_EQ(buffer, expected) << "size " << size;
  }
}

TEST(Formatter, SaturatesHugeDemands) {
  for (const char* format :
       {"%99999999999d", "%-99999999999d", "%+.99999999999d", "%2147483647dx"}) {
    EXPECT_EQ(std_snprintf(nullptr, 0, format, 1), INT32_MAX - 1) << format;
  }
  char buffer[4];
  EXPECT_EQ(std_snprintf(buffer, sizeof buffer, "%*d%s", INT32_MIN, 7, "more"), INT32_MAX - 1);
  EXPECT_STREQ(buffer, "7  ");
}

TEST(Formatter, ReadsNoMoreOfAStringThanItsPrecision) {
  constexpr size_t kPage = 4096;
  auto* pages = static_cast<char*>(
      mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_EQ(mprotect(pages + kPage, kPage, PROT_NONE), 0);
  memset(pages, 'x', kPage);

  EXPECT_EQ(formatted("%.*s", 3, pages + kPage - 3), "xxx");
  munmap(pages, 2 * kPage);
}

TEST(Formatter, TakesNoArgumentForAFloatWhenBuiltWithout) {
  char buffer[16];
  EXPECT_EQ(std_strlprintf(buffer, sizeof buffer, "%5.1f %d", 7), 3);
  EXPECT_STREQ(buffer, "f 7");
}

TEST(BufBound, CountsPastTheEndAndCanStepBack) {
  std::string buffer(8, '#');
  BufBound out;
  BufBound_Init(&out, buffer.data(), 7);

  BufBound_WriteLE(&out, "ab", 2, "S");
  BufBound_WriteBE(&out, "cdefgh", 6, "S");  // the last field is cut, and so not reversed
  EXPECT_EQ(buffer, "abdcfeg#");
  EXPECT_EQ(BufBound_Wrote(&out), 8);
  EXPECT_EQ(BufBound_ReallyWrote(&out), 7);
  EXPECT_EQ(BufBound_Left(&out), -1);

  BufBound_Advance(&out, -100);
  BufBound_Puts(&out, "xy");
  BufBound_ForceNullTerm(&out);
  EXPECT_EQ(buffer, "xy\0cfeg#"s);
}

}  // namespace
}  // namespace ravix::test
