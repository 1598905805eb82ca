// A write into a buffer of fixed size that keeps counting past the end, so that the writer learns
// how much room it would have needed. No operation fails, and the count stops at INT32_MAX.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

typedef struct BufBound {
  char* start;
  int32_t size;
  int32_t cursor;  // an offset, since it may lie far beyond the buffer
} BufBound;

void BufBound_Init(BufBound* out, char* buffer, int size);

void BufBound_Write(BufBound* out, const char* bytes, int count);
void BufBound_Putc(BufBound* out, char ch);
void BufBound_Putnc(BufBound* out, char ch, int count);
void BufBound_Puts(BufBound* out, const char* text);
// `fields` is as for std_CopyLE and std_CopyBE.
void BufBound_WriteLE(BufBound* out, const void* data, int count, const char* fields);
void BufBound_WriteBE(BufBound* out, const void* data, int count, const char* fields);
// Writes and counts a NUL; when there is no room, it takes the buffer's last byte.
void BufBound_ForceNullTerm(BufBound* out);

// Reserves `*count` bytes and returns their place. `*count` becomes how many may really be stored.
char* BufBound_ValidateWrite(BufBound* out, int* count);
// Moves the cursor either way, but not before the start.
void BufBound_Advance(BufBound* out, int count);

int BufBound_BufSize(const BufBound* out);
int BufBound_Left(const BufBound* out);  // negative once the end has been passed
int BufBound_Wrote(const BufBound* out);
int BufBound_ReallyWrote(const BufBound* out);

ZAL_END_DECLS
