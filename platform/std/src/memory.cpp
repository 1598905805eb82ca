/*
 * Fills, moves, compares and searches raw bytes. A size that comes as an int may be negative: the
 * copies that take two such sizes answer -1, and the other functions treat it as an empty range. A
 * search that finds nothing gives null or, in some variants, a pointer to the end of the range, or
 * to its beginning when it runs backwards.
 */
#include <algorithm>
#include <cstring>

#include "ZAL/std.h"
#include "characters.h"

namespace {

// Drops const, so that a search over const bytes can return a writable pointer, as memchr() does
// in C.
uint8_t* as_bytes(const void* memory) { return static_cast<uint8_t*>(const_cast<void*>(memory)); }

template <typename Predicate>
void* find_or_end(const void* bytes, int size, Predicate matches) {
  return std::find_if(as_bytes(bytes), as_bytes(bytes) + std::max(size, 0), matches);
}

}  // namespace

void* std_memset(void* to, int ch, int size) { return size > 0 ? memset(to, ch, size) : to; }

void* std_memmove(void* to, const void* from, int size) {
  return size > 0 ? memmove(to, from, size) : to;
}

size_t memscpy(void* to, size_t to_size, const void* from, size_t from_size) {
  const size_t count = std::min(to_size, from_size);
  // With nothing to copy the library is not called, so the pointers may then be null.
  if (count > 0) memcpy(to, from, count);
  return count;
}

size_t memsmove(void* to, size_t to_size, const void* from, size_t from_size) {
  const size_t count = std::min(to_size, from_size);
  if (count > 0) memmove(to, from, count);
  return count;
}

int std_memscpy(void* to, int to_size, const void* from, int from_size) {
  // Converted to size_t, a negative size would become a huge one.
  if (to_size < 0 || from_size < 0) return -1;
  return static_cast<int>(memscpy(to, to_size, from, from_size));
}

int std_memsmove(void* to, int to_size, const void* from, int from_size) {
  if (to_size < 0 || from_size < 0) return -1;
  return static_cast<int>(memsmove(to, to_size, from, from_size));
}

int std_memcmp(const void* a, const void* b, int size) {
  for (int i = 0; i < size; ++i) {
    // Bytes compare as unsigned: 0x80 against 0x01 gives 127.
    if (const int difference = as_bytes(a)[i] - as_bytes(b)[i]) return difference;
  }
  return 0;
}

void* std_memchr(const void* bytes, int ch, int size) {
  return size > 0 ? memchr(as_bytes(bytes), ch, size) : nullptr;
}

void* std_memchrend(const void* bytes, int ch, int size) {
  return find_or_end(bytes, size, [ch](uint8_t byte) { return byte == static_cast<uint8_t>(ch); });
}

void* std_memchrsend(const void* bytes, const char* set, int size) {
  const ravix::text::ByteSet members(set);
  return find_or_end(bytes, size, [&](char byte) { return members.contains(byte); });
}

void* std_memrchr(const void* bytes, int ch, int size) {
  for (int end = size; end > 0; --end) {
    uint8_t* byte = as_bytes(bytes) + end - 1;
    if (*byte == static_cast<uint8_t>(ch)) return byte;
  }
  return nullptr;
}

// A miss and a match on the first byte give the same pointer.
void* std_memrchrbegin(const void* bytes, int ch, int size) {
  void* found = std_memrchr(bytes, ch, size);
  return found ? found : as_bytes(bytes);
}

char* std_memstr(const char* bytes, const char* needle, int size) {
  const int length = std_strlen(needle);
  // Stops at the last start that leaves room for the needle: 5 bytes and a needle of 2 give 0 to
  // 3. A needle longer than the range is never compared, and an empty one matches at once.
  for (int at = 0; at <= std::max(size, 0) - length; ++at) {
    if (std_memcmp(bytes + at, needle, length) == 0) return const_cast<char*>(bytes + at);
  }
  return nullptr;
}
