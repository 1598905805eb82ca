// The DER reader on hand-made encodings.
#include "der.h"

#include <gtest/gtest.h>

#include <vector>

namespace ravix {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Der, LengthsAreShortLongOrIndefinite) {
  // A length must fit the bytes that follow: 16 passes with 16 and fails with 15. Leading zeros
  // are accepted, as in 82 00 10. 65536 is refused even though the content is there, and an
  // explicit 0xffff is reported as the indefinite length, like 0x80.
  const struct {
    Bytes encoding;
    size_t content;  // bytes that follow the length
    Der result;
    uint32_t length;
  } cases[] = {
      {{0x10}, 16, Der::Ok, 16},
      {{0x10}, 15, Der::Malformed},
      {{0x82, 0x00, 0x10}, 16, Der::Ok, 16},
      {{0x83, 0x00, 0x01, 0x00}, 256, Der::Ok, 256},
      {{0x83, 0x01, 0x00, 0x00}, 0x10000, Der::Malformed},
      {{0x82, 0xff, 0xff}, 0, Der::Ok, kIndefiniteLength},
      {{0x80}, 0, Der::Ok, kIndefiniteLength},
      {{0xff}, 0xff, Der::Malformed},
      {{0x82, 0x01}, 0, Der::Malformed},
  };
  for (const auto& c : cases) {
    Bytes bytes = c.encoding;
    bytes.resize(bytes.size() + c.content);
    const uint8_t* position = bytes.data();
    uint32_t length = 0;
    // The position is passed by reference and, on success, ends on the first byte after the
    // length.
    EXPECT_EQ(pl_pbl_secasn1_decode_length(position, bytes.data() + bytes.size(), length), c.result)
        << c.encoding.size() << " bytes, then " << c.content;
    if (c.result != Der::Ok) continue;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(position, bytes.data() + c.encoding.size());
  }
  // Missing pointers give a result of their own, distinct from the one for bad bytes.
  const uint8_t* position = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(pl_pbl_secasn1_decode_length(position, nullptr, length), Der::Invalid);
}

TEST(Der, AFieldOfAnotherTagIsLeftForTheNextRead) {
  // SEQUENCE { INTEGER 5, SEQUENCE (indefinite) { BOOLEAN true, end of contents } }
  const Bytes bytes = {0x30, 10, 0x02, 1, 5, 0x30, 0x80, 0x01, 1, 0xff, 0, 0};
  secasn1_elem sequence, field, inner;
  ASSERT_EQ(pl_pbl_secasn1_start(bytes, sequence), Der::Ok);
  EXPECT_EQ(sequence.length, 10u);

  // A read with another tag must change neither the position nor the remaining length, which lets
  // a caller probe for an optional field and then try the next tag.
  const secasn1_elem before = sequence;
  EXPECT_EQ(pl_pbl_secasn1_next_field(sequence, field, kBooleanTag), Der::OtherTag);
  EXPECT_EQ(std::tuple(sequence.position, sequence.length), std::tuple(before.position, 10u));
  ASSERT_EQ(pl_pbl_secasn1_next_field(sequence, field, kIntegerTag), Der::Ok);
  // The INTEGER took three of the ten bytes: tag, length and value.
  EXPECT_EQ(std::tuple(field.content()[0], field.length, sequence.length), std::tuple(5, 1u, 7u));

  EXPECT_EQ(pl_pbl_secasn1_next_field(sequence, inner, kIntegerTag), Der::OtherTag);
  ASSERT_EQ(pl_pbl_secasn1_next_field(sequence, inner, kSequenceTag), Der::Ok);
  EXPECT_TRUE(inner.indefinite());
  // The failed close leaves both elements usable: the BOOLEAN can still be read afterwards, and
  // the same call then succeeds.
  EXPECT_EQ(pl_pbl_secasn1_close_sequence(sequence, inner), Der::Malformed);  // the BOOLEAN is left
  bool value = false;
  ASSERT_EQ(pl_pbl_secasn1_next_field(inner, field, kBooleanTag), Der::Ok);
  ASSERT_EQ(pl_pbl_secasn1_decode_boolean(field, value), Der::Ok);
  EXPECT_TRUE(value);
  // Closing consumes the two zero bytes and moves the outer sequence past the inner one, whose end
  // was unknown until its fields had been read. That is why the outer sequence is at its end in
  // the next check.
  EXPECT_EQ(pl_pbl_secasn1_close_sequence(sequence, inner), Der::Ok);
  EXPECT_EQ(pl_pbl_secasn1_end(sequence), Der::Ok);
  // Running out of fields is reported differently from meeting another tag, even when any tag
  // would do.
  EXPECT_EQ(pl_pbl_secasn1_next_field(sequence, field, kAnyTag), Der::NoField);

  // An INTEGER of indefinite length, and a content of one byte, which cannot hold a field.
  for (const Bytes& malformed : {Bytes{0x30, 4, 0x02, 0x80, 0, 0}, Bytes{0x30, 1, 0x02}}) {
    ASSERT_EQ(pl_pbl_secasn1_start(malformed, sequence), Der::Ok);
    EXPECT_EQ(pl_pbl_secasn1_next_field(sequence, field, kIntegerTag), Der::Malformed);
  }
}

TEST(Der, TimesAreReadInTheirCentury) {
  constexpr uint32_t kEpoch = 315964800;  // 6 January 1980, counted from 1970
  // With two-digit years, 49 is 2049 and 50 is 1950. A time before the epoch is valid but becomes
  // 0. The malformed rows lack a digit, use the two-digit form where four are due, or end in a
  // digit instead of Z.
  const struct {
    std::string_view text;
    bool utc;
    Der result;
    uint32_t seconds;
  } cases[] = {
      {"491231235959Z", true, Der::Ok, 2524607999 - kEpoch},
      {"500101000000Z", true, Der::Ok, 0},
      {"20200101000000Z", false, Der::Ok, 1577836800 - kEpoch},
      {"2020010100000Z", false, Der::Malformed},
      {"200101000000Z", false, Der::Malformed},
      {"4912312359590", true, Der::Malformed},
  };
  for (const auto& c : cases) {
    const auto* text = reinterpret_cast<const uint8_t*>(c.text.data());
    const secasn1_elem element = {text, text + c.text.size(), static_cast<uint32_t>(c.text.size())};
    // Starts at 1 so that the row expecting 0 proves that the value was written.
    uint32_t seconds = 1;
    EXPECT_EQ(pl_pbl_secasn1_decode_time(element, seconds, c.utc), c.result) << c.text;
    if (c.result == Der::Ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

}  // namespace
}  // namespace ravix
