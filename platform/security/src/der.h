// A reader of DER that works in place. Every certificate byte is read through it, and it reads
// nothing beyond an element's limit.
#pragma once

#include "security/sha.h"

namespace ravix {

enum class Der { Ok = 0, OtherTag = 1, NoField = 2, Malformed = 3, Invalid = 4 };

// A universal tag is its number; a context-specific one its whole byte. Others read as kAnyTag.
enum DerTag : uint8_t {
  kAnyTag = 0,
  kBooleanTag = 1,
  kIntegerTag = 2,
  kBitStringTag = 3,
  kOctetStringTag = 4,
  kOidTag = 6,
  kSequenceTag = 0x10,
  kSetTag = 0x11,
  kUtcTimeTag = 0x17,
};

constexpr DerTag primitive_tag(uint8_t number) { return static_cast<DerTag>(0x80 | number); }
constexpr DerTag constructed_tag(uint8_t number) { return static_cast<DerTag>(0xa0 | number); }

inline constexpr uint32_t kIndefiniteLength = 0xffff;

struct secasn1_elem {
  const uint8_t* position = nullptr;
  const uint8_t* limit = nullptr;
  uint32_t length = 0;  // content bytes not yet read, or kIndefiniteLength

  [[nodiscard]] bool indefinite() const { return length == kIndefiniteLength; }
  // The content not yet read. An indefinite element has none that could be named.
  [[nodiscard]] ByteView content() const {
    return indefinite() ? ByteView() : ByteView(position, length);
  }
};

struct secasn1_bit_string {
  ByteView bytes;
  uint32_t unused_bits = 0;
};

// The buffer must begin with a SEQUENCE, whose content becomes `element`.
[[nodiscard]] Der pl_pbl_secasn1_start(ByteView buffer, secasn1_elem& element);
// Unless it succeeds, neither element changes; so an optional field is simply tried.
[[nodiscard]] Der pl_pbl_secasn1_next_field(secasn1_elem& parent, secasn1_elem& child, DerTag tag);
// `inner` must be used up, and be the last field read from `outer`.
[[nodiscard]] Der pl_pbl_secasn1_close_sequence(secasn1_elem& outer, const secasn1_elem& inner);
// The element must be used up.
[[nodiscard]] Der pl_pbl_secasn1_end(const secasn1_elem& element);

[[nodiscard]] Der pl_pbl_secasn1_decode_tag(const uint8_t*& position, const uint8_t* limit,
                                            DerTag& tag);
[[nodiscard]] Der pl_pbl_secasn1_decode_length(const uint8_t*& position, const uint8_t* limit,
                                               uint32_t& length);

[[nodiscard]] Der pl_pbl_secasn1_decode_bit_string(const secasn1_elem& element,
                                                   secasn1_bit_string& bits);
[[nodiscard]] Der pl_pbl_secasn1_decode_boolean(const secasn1_elem& element, bool& value);
// A UTCTime or a GeneralizedTime, as pl_pbl_clk_julian_to_secs counts it.
[[nodiscard]] Der pl_pbl_secasn1_decode_time(const secasn1_elem& element, uint32_t& seconds,
                                             bool utc);

}  // namespace ravix
