/*
 * Writes into a fixed buffer while the cursor counts what the whole output needs. Output past the
 * end is dropped but still counted, so comparing the cursor with the size tells a caller whether
 * anything was cut. The block writers share one clipping step, and single characters make their
 * own check.
 */
#include "ZAL/buf_bound.h"

#include <algorithm>

#include "ZAL/std.h"

void BufBound_Init(BufBound* out, char* buffer, int size) {
  *out = {.start = buffer, .size = std::max(size, 0), .cursor = 0};
}

int BufBound_BufSize(const BufBound* out) { return out->size; }
int BufBound_Left(const BufBound* out) { return out->size - out->cursor; }
int BufBound_Wrote(const BufBound* out) { return out->cursor; }
int BufBound_ReallyWrote(const BufBound* out) { return std::min(out->size, out->cursor); }

void BufBound_Advance(BufBound* out, int count) {
  out->cursor = std::max(smath_Add(out->cursor, count), 0);
}

// With size 8, cursor 6 and a count of 5, the caller gets offset 6 and a count of 2, and the
// cursor moves to 11. A negative count becomes 0.
char* BufBound_ValidateWrite(BufBound* out, int* count) {
  char* const place = out->start + BufBound_ReallyWrote(out);
  const int wanted = std::max(*count, 0);
  *count = std::clamp(BufBound_Left(out), 0, wanted);
  BufBound_Advance(out, wanted);
  return place;
}

void BufBound_Write(BufBound* out, const char* bytes, int count) {
  char* const place = BufBound_ValidateWrite(out, &count);
  std_memmove(place, bytes, count);
}

void BufBound_Putnc(BufBound* out, char ch, int count) {
  char* const place = BufBound_ValidateWrite(out, &count);
  std_memset(place, ch, count);
}

void BufBound_Putc(BufBound* out, char ch) {
  if (BufBound_Left(out) > 0) out->start[out->cursor] = ch;
  BufBound_Advance(out, 1);
}

void BufBound_Puts(BufBound* out, const char* text) { BufBound_Write(out, text, std_strlen(text)); }

void BufBound_WriteLE(BufBound* out, const void* data, int count, const char* fields) {
  char* const place = BufBound_ValidateWrite(out, &count);
  std_CopyLE(place, count, data, count, fields);
}

void BufBound_WriteBE(BufBound* out, const void* data, int count, const char* fields) {
  char* const place = BufBound_ValidateWrite(out, &count);
  std_CopyBE(place, count, data, count, fields);
}

void BufBound_ForceNullTerm(BufBound* out) {
  // A full buffer gives up its last byte for the terminator; a buffer of size 0 is left untouched.
  // The terminator is counted either way.
  if (BufBound_Left(out) <= 0 && out->size > 0) out->start[out->size - 1] = '\0';
  BufBound_Putc(out, '\0');
}
