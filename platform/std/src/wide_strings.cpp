#include "ZAL/std.h"
#include "terminated.h"

using namespace ravix::text;

int std_wstrlen(const uint16_t* text) { return length_within(text, INT32_MAX); }

int std_wstrlcpy(uint16_t* to, const uint16_t* from, int size) {
  return copy_bounded(to, from, std_wstrlen(from), size);
}

int std_wstrlcat(uint16_t* to, const uint16_t* from, int size) {
  return append_bounded(to, from, std_wstrlen(from), size);
}

int std_wstrncmp(const uint16_t* a, const uint16_t* b, int count) { return compare(a, b, count); }
int std_wstrcmp(const uint16_t* a, const uint16_t* b) { return compare(a, b, INT32_MAX); }

uint16_t* std_wstrchr(const uint16_t* text, uint16_t ch) { return find_first(text, ch); }

uint16_t* std_wstrrchr(const uint16_t* text, uint16_t ch) {
  return find_last(text, std_wstrlen(text), ch);
}
