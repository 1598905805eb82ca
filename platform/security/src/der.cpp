/*
 * Walks nested DER elements in place, with a secasn1_elem as the cursor over the unread content of
 * each. The outer sequence is opened first, fields are then split off a parent in order, and the
 * decode functions turn a field's content into a value. A definite field is taken off its parent
 * at once. An indefinite one is taken off only when it is closed, so that must happen before its
 * parent is read further.
 */
#include "der.h"

#include <algorithm>
#include <climits>

#include "calendar.h"

namespace ravix {
namespace {

constexpr uint8_t kTagClassMask = 0xc0;
constexpr uint8_t kUniversalClass = 0x00;
constexpr uint8_t kContextClass = 0x80;
constexpr uint8_t kTagNumberMask = 0x1f;
constexpr uint8_t kLongLengthFlag = 0x80;
constexpr uint8_t kReservedLength = 0xff;
constexpr size_t kEndOfContentsSize = 2;

size_t distance(const uint8_t* from, const uint8_t* to) { return static_cast<size_t>(to - from); }

bool is_consistent(const secasn1_elem& element) {
  if (element.position > element.limit || element.length > kIndefiniteLength) return false;
  return element.indefinite() || element.length <= distance(element.position, element.limit);
}

bool at_end_of_contents(const secasn1_elem& element) {
  return distance(element.position, element.limit) >= kEndOfContentsSize &&
         element.position[0] == 0 && element.position[1] == 0;
}

// Moves an element's position forward to `to`, if it has that much content left.
Der consume(secasn1_elem& element, const uint8_t* to) {
  if (to < element.position || to > element.limit) return Der::Malformed;
  if (!element.indefinite()) {
    // The limit can lie beyond the element's own content, as after pl_pbl_secasn1_start, so the
    // length is checked as well.
    if (distance(element.position, to) > element.length) return Der::Malformed;
    element.length -= distance(element.position, to);
  }
  element.position = to;
  return Der::Ok;
}

}  // namespace

Der pl_pbl_secasn1_decode_tag(const uint8_t*& position, const uint8_t* limit, DerTag& tag) {
  // Tag number 31 announces a tag of several bytes, which this reader refuses.
  if (position >= limit || (*position & kTagNumberMask) == kTagNumberMask) return Der::Malformed;
  const uint8_t identifier = *position++;
  switch (identifier & kTagClassMask) {
    case kUniversalClass:
      // Dropping the constructed bit makes the byte 0x30 read as kSequenceTag, 0x10.
      tag = static_cast<DerTag>(identifier & kTagNumberMask);
      break;
    case kContextClass:
      // The constructed bit stays here, so 0x80 and 0xa0 are different tags.
      tag = static_cast<DerTag>(identifier);
      break;
    default:
      tag = kAnyTag;
  }
  return Der::Ok;
}

Der pl_pbl_secasn1_decode_length(const uint8_t*& position, const uint8_t* limit, uint32_t& length) {
  if (!limit) return Der::Invalid;
  if (position >= limit || *position == kReservedLength) return Der::Malformed;
  const uint8_t first = *position++;
  length = first == kLongLengthFlag ? kIndefiniteLength : first;
  if (first > kLongLengthFlag) {
    length = 0;
    for (int left = first - kLongLengthFlag; left > 0; --left) {
      // Testing before the shift keeps the length within 16 bits: 82 01 00 gives 256, while 83 01
      // 00 00 fails at its last byte.
      if (position >= limit || length > UINT8_MAX) return Der::Malformed;
      length = length << CHAR_BIT | *position++;
    }
  }
  return length == kIndefiniteLength || length <= distance(position, limit) ? Der::Ok
                                                                            : Der::Malformed;
}

Der pl_pbl_secasn1_start(ByteView buffer, secasn1_elem& element) {
  if (buffer.empty()) return Der::Invalid;
  element = {buffer.data(), buffer.data() + buffer.size()};
  DerTag tag = kAnyTag;
  if (pl_pbl_secasn1_decode_tag(element.position, element.limit, tag) != Der::Ok ||
      tag != kSequenceTag) {
    return Der::OtherTag;
  }
  return pl_pbl_secasn1_decode_length(element.position, element.limit, element.length);
}

Der pl_pbl_secasn1_next_field(secasn1_elem& parent, secasn1_elem& child, DerTag tag) {
  if (!is_consistent(parent)) return Der::Invalid;
  // An indefinite parent does not count down to 0; its end is found with pl_pbl_secasn1_end.
  if (parent.length == 0) return Der::NoField;

  // The field is built in a local copy, and the parent moves only in consume, which leaves it
  // alone on failure.
  secasn1_elem field{parent.position};
  DerTag found = kAnyTag;
  if (parent.length == 1 ||
      pl_pbl_secasn1_decode_tag(field.position, parent.limit, found) != Der::Ok ||
      pl_pbl_secasn1_decode_length(field.position, parent.limit, field.length) != Der::Ok) {
    return Der::Malformed;
  }
  if (tag != kAnyTag && tag != found) return Der::OtherTag;

  // The field's length has been checked against the parent's limit only; consume below also holds
  // it to the parent's remaining length.
  if (!field.indefinite()) {
    field.limit = field.position + field.length;
  } else if (tag == kAnyTag || tag == kSequenceTag) {
    // The end is still unknown, so the field may run to the parent's limit, but no more than 65535
    // bytes from its own tag.
    field.limit = parent.position +
                  std::min<size_t>(distance(parent.position, parent.limit), kIndefiniteLength);
  } else {
    return Der::Malformed;
  }
  // Where an indefinite field ends is known only when it is closed.
  if (consume(parent, field.indefinite() ? field.position : field.limit) != Der::Ok)
    return Der::Malformed;
  child = field;
  return Der::Ok;
}

Der pl_pbl_secasn1_close_sequence(secasn1_elem& outer, const secasn1_elem& inner) {
  if (pl_pbl_secasn1_end(inner) != Der::Ok) return Der::Malformed;
  // The outer element steps over the inner content and the two zero bytes that end it.
  if (inner.indefinite()) return consume(outer, inner.position + kEndOfContentsSize);
  // Reading the inner field already moved the outer position to its end, so the two differ if
  // another field was read since.
  return outer.position == inner.position ? Der::Ok : Der::Malformed;
}

Der pl_pbl_secasn1_end(const secasn1_elem& element) {
  if (element.position > element.limit) return Der::Malformed;
  return (element.indefinite() ? at_end_of_contents(element) : element.length == 0)
             ? Der::Ok
             : Der::Malformed;
}

Der pl_pbl_secasn1_decode_bit_string(const secasn1_elem& element, secasn1_bit_string& bits) {
  const ByteView content = element.content();
  // The first byte counts the unused bits of the last one, 0 to 7; with no bytes after it, it must
  // be 0.
  if (content.empty() || content[0] >= CHAR_BIT || (content.size() == 1 && content[0] != 0))
    return Der::Malformed;
  bits = {content.subspan(1), content[0]};
  return Der::Ok;
}

Der pl_pbl_secasn1_decode_boolean(const secasn1_elem& element, bool& value) {
  if (element.content().size() != 1) return Der::Malformed;
  value = element.content()[0] != 0;
  return Der::Ok;
}

Der pl_pbl_secasn1_decode_time(const secasn1_elem& element, uint32_t& seconds, bool utc) {
  constexpr size_t kUtcSize = sizeof("YYMMDDHHMMSSZ") - 1;
  constexpr size_t kGeneralizedSize = sizeof("YYYYMMDDHHMMSSZ") - 1;
  // 49 gives 2049 and 50 gives 1950, which is before the calendar's first year and so ends as 0
  // seconds.
  constexpr uint32_t kFirstYearOfLastCentury = 50;  // two digits from here on are of the 1900s
  constexpr uint32_t kLastCentury = 1900;
  constexpr uint32_t kThisCentury = 2000;
  constexpr uint32_t kYearsPerCentury = 100;
  constexpr uint32_t kDecimalBase = 10;

  const ByteView text = element.content();
  if (text.size() != (utc ? kUtcSize : kGeneralizedSize) || text.back() != 'Z')
    return Der::Malformed;
  const uint8_t* next = text.data();
  const auto two_digits = [&next] {
    next += 2;
    return static_cast<uint32_t>((next[-2] - '0') * kDecimalBase + (next[-1] - '0'));
  };

  uint32_t year = two_digits();
  year = utc ? year + (year >= kFirstYearOfLastCentury ? kLastCentury : kThisCentury)
             : year * kYearsPerCentury + two_digits();
  // A braced list is evaluated from left to right, so the calls read month, day, hour, minute and
  // second in text order. An invalid date still returns Ok, with seconds at 0.
  seconds = pl_pbl_clk_julian_to_secs(
      {year, two_digits(), two_digits(), two_digits(), two_digits(), two_digits()});
  return Der::Ok;
}

}  // namespace ravix
