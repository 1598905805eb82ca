/*
 * Checks that a process attribute is found in a packed buffer only when it fits, and that custom
 * library paths are capped.
 */
#include "ravix_process/attributes.h"

#include <gmock/gmock.h>

namespace ravix {
namespace {

TEST(Attributes, OnlyAnEntryWhollyInsideTheBufferIsFound) {
  constexpr int kAbsent = -1;
  // Word 0 counts the entries; each header holds the id in its top byte and the payload size in
  // the low 24 bits. In the unaligned case a 2-byte payload at offset 8 puts the next header at 10
  // and its payload at 14.
  const struct {
    const char* name;
    std::vector<uint32_t> words;
    int offset;
    size_t size;
  } cases[] = {
      {"the first of two", {2, 0x06000004, 1, 0x06000004, 2}, 8, 4},
      {"unaligned", {2, 0x05000002, 0x00040000, 0x00000600, 0}, 14, 4},
      {"empty, at the very end", {1, 0x06000000}, 8, 0},
      {"no room for a header", {1}, kAbsent, 0},
      {"no entries", {0, 0x06000004, 1}, kAbsent, 0},
      {"beyond the count", {1, 0x05000000, 0x06000004, 1}, kAbsent, 0},
      {"a payload one byte too long", {1, 0x06000005, 1}, kAbsent, 0},
      {"behind a huge entry", {2, 0x05ffffff, 0x06000004, 1}, kAbsent, 0},
      {"a header cut short", {0xffffffff, 0x05000001, 0}, kAbsent, 0},
  };
  for (const auto& [name, words, offset, size] : cases) {
    const auto payload =
        process_attributes_shared_buffer_unpack(words.data(), words.size(), Attribute::SessionId);
    const auto* start = reinterpret_cast<const uint8_t*>(words.data());
    // An empty payload that was found still has a non-null pointer, which is all that tells it
    // from an absent one.
    EXPECT_EQ(payload.data() ? payload.data() - start : kAbsent, offset) << name;
    EXPECT_EQ(payload.size(), size) << name;
  }
}

TEST(Attributes, LibraryPathsBeyondTheTwentiethAreIgnored) {
  std::string text;
  for (int i = 1; i <= 25; ++i) text += std::to_string(i) + ';';
  ASSERT_EQ(process_custom_dsp_libs({reinterpret_cast<uint8_t*>(text.data()), text.size() + 1}), 0);
  ASSERT_EQ(get_custom_dsp_path_libs().size(), 20u);
  EXPECT_STREQ(get_custom_dsp_path_libs().back(), "20");
}

}  // namespace
}  // namespace ravix
