// The shell's small standard library: bounded formatting, strings, memory and byte order.
//
// Nothing here allocates or keeps state. Sizes are signed, and one of 0 or less means "nothing".
// Characters compare as unsigned values, and case folding touches only the letters of ASCII.
#pragma once

#include <stdarg.h>

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Formatting. A buffer of one byte or more is always terminated; the result is the length that the
// whole text needs. Unlike printf's: only `ll`, `L` and `j` take 64 bits, `h` does not narrow, `%p`
// is eight upper-case digits, a NULL `%s` is empty, and halves round away from zero.
int std_snprintf(char* buffer, int size, const char* format, ...);
int std_vsnprintf(char* buffer, int size, const char* format, va_list args);
// The same without floating-point conversions.
int std_strlprintf(char* buffer, int size, const char* format, ...);
int std_vstrlprintf(char* buffer, int size, const char* format, va_list args);

// Reads a decimal or hexadecimal number, "inf", "infinity" or "nan". Text without one gives 0.
// `end`, unless NULL, gets the position of the first character that was not used.
double std_scand(const char* text, const char** end);

// Strings. The bounded copies return the length that the whole result needs.
int std_strlen(const char* text);
int std_strlcpy(char* to, const char* from, int size);  // the two may overlap
int std_strlcat(char* to, const char* from, int size);
int std_strcmp(const char* a, const char* b);
int std_strncmp(const char* a, const char* b, int count);
int std_stricmp(const char* a, const char* b);
int std_strnicmp(const char* a, const char* b, int count);
int std_tolower(int ch);
int std_toupper(int ch);
int std_getversion(char* buffer, int size);

// Searches give NULL when they find nothing; those named `...end` give the terminator instead.
char* std_strchr(const char* text, int ch);
char* std_strchrend(const char* text, int ch);
char* std_strrchr(const char* text, int ch);
char* std_strstr(const char* text, const char* needle);
char* std_strchrs(const char* text, const char* set);
char* std_strchrsend(const char* text, const char* set);
int std_strspn(const char* text, const char* set);
int std_strcspn(const char* text, const char* set);
// What follows the prefix, or NULL when the text does not begin with it.
char* std_strbegins(const char* text, const char* prefix);
char* std_stribegins(const char* text, const char* prefix);
// Where the suffix starts, or NULL when the text does not end with it.
char* std_strends(const char* text, const char* suffix);
char* std_striends(const char* text, const char* suffix);

// Strings of 16-bit units. Sizes count units.
int std_wstrlen(const uint16_t* text);
int std_wstrlcpy(uint16_t* to, const uint16_t* from, int size);
int std_wstrlcat(uint16_t* to, const uint16_t* from, int size);
int std_wstrcmp(const uint16_t* a, const uint16_t* b);
int std_wstrncmp(const uint16_t* a, const uint16_t* b, int count);
uint16_t* std_wstrchr(const uint16_t* text, uint16_t ch);
uint16_t* std_wstrrchr(const uint16_t* text, uint16_t ch);

// Memory.
void* std_memset(void* to, int ch, int size);
void* std_memmove(void* to, const void* from, int size);
int std_memcmp(const void* a, const void* b, int size);
// These copy as much as both sizes allow and return that count; -1 when a size is negative.
int std_memscpy(void* to, int to_size, const void* from, int from_size);
int std_memsmove(void* to, int to_size, const void* from, int from_size);
size_t memscpy(void* to, size_t to_size, const void* from, size_t from_size);
size_t memsmove(void* to, size_t to_size, const void* from, size_t from_size);

// When they find nothing, those named `...end` and `...begin` give that edge and the others NULL.
void* std_memchr(const void* bytes, int ch, int size);
void* std_memchrend(const void* bytes, int ch, int size);
void* std_memrchr(const void* bytes, int ch, int size);
void* std_memrchrbegin(const void* bytes, int ch, int size);
void* std_memchrsend(const void* bytes, const char* set, int size);
char* std_memstr(const char* bytes, const char* needle, int size);

// The exact result, clamped to the range of 32 bits.
int32_t smath_Add(int32_t a, int32_t b);
int32_t smath_Sub(int32_t a, int32_t b);
int32_t smath_Mul(int32_t a, int32_t b);

// Copy as much as both sizes allow, to or from the named byte order, and return that count.
// `fields` describes the data and repeats: 'S', 'L' and 'Q' are integers of 2, 4 and 8 bytes, a
// decimal number is that many plain bytes, and 0 or any other character makes all the rest plain.
int std_CopyLE(void* to, int to_size, const void* from, int from_size, const char* fields);
int std_CopyBE(void* to, int to_size, const void* from, int from_size, const char* fields);

ZAL_END_DECLS
