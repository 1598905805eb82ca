/*
 * Copies between buffers on a little-endian machine: the little-endian copy is a plain move, and
 * the big-endian one makes that same move, then reverses the integers in the destination. A field
 * string such as "L2S" describes the layout and starts over until the data runs out.
 */
#include <algorithm>
#include <bit>

#include "ZAL/std.h"
#include "characters.h"

namespace {

static_assert(std::endian::native == std::endian::little);

struct Field {
  int size;  // 0 for all the rest
  bool is_integer;
};

Field take_field(const char*& cursor) {
  if (ravix::text::is_digit(*cursor)) return {ravix::text::take_decimal(cursor), false};
  switch (*cursor++) {
    case 'S':
      return {sizeof(uint16_t), true};
    case 'L':
      return {sizeof(uint32_t), true};
    case 'Q':
      return {sizeof(uint64_t), true};
    default:
      return {0, false};
  }
}

// "L2S" over 8 bytes reverses 4, passes over 2 and reverses 2. An integer cut short by the end of
// the data stays as copied.
void reverse_integers(char* data, int size, const char* fields) {
  for (const char* cursor = fields;;) {
    if (*cursor == '\0') cursor = fields;
    const Field field = take_field(cursor);
    // Size 0 has to end the walk: an empty field string would otherwise loop for ever.
    if (field.size == 0 || field.size > size) return;
    if (field.is_integer) std::reverse(data, data + field.size);
    data += field.size;
    size -= field.size;
  }
}

void xMoveBytes(void* to, const void* from, int size) {
  if (to != from) std_memmove(to, from, size);
}

}  // namespace

int std_CopyLE(void* to, int to_size, const void* from, int from_size, const char*) {
  const int count = std::max(std::min(to_size, from_size), 0);
  xMoveBytes(to, from, count);
  return count;
}

int std_CopyBE(void* to, int to_size, const void* from, int from_size, const char* fields) {
  const int count = std_CopyLE(to, to_size, from, from_size, fields);
  reverse_integers(static_cast<char*>(to), count, fields);
  return count;
}
