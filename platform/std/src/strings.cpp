#include <cstdint>

#include "ZAL/std.h"
#include "characters.h"
#include "terminated.h"

using namespace ravix::text;

namespace {

// The sanitizers object to the bytes that a whole word holds after the NUL.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kReadWholeWords = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kReadWholeWords = false;
#else
constexpr bool kReadWholeWords = true;
#endif
#else
constexpr bool kReadWholeWords = true;
#endif

// An aligned word never straddles a page, so it can be read wherever its first byte can.
bool is_aligned_word_without_nul(const char* at) {
  constexpr uint32_t kLowBits = 0x01010101;
  constexpr uint32_t kHighBits = 0x80808080;
  uint32_t word;
  if (reinterpret_cast<uintptr_t>(at) % sizeof word != 0) return false;
  memcpy(&word, at, sizeof word);
  return ((word - kLowBits) & ~word & kHighBits) == 0;
}

using Comparison = int (*)(const char*, const char*, int);

char* after_prefix(const char* text, const char* prefix, Comparison differ) {
  const int length = std_strlen(prefix);
  return differ(text, prefix, length) ? nullptr : const_cast<char*>(text + length);
}

char* at_suffix(const char* text, const char* suffix, Comparison differ) {
  const int length = std_strlen(suffix);
  const int start = std_strlen(text) - length;
  return start < 0 || differ(text + start, suffix, length) ? nullptr
                                                           : const_cast<char*>(text + start);
}

// How many leading bytes are all inside the set, or all outside it.
int span(const char* text, const char* members, bool inside) {
  const ByteSet set(members);
  int length = 0;
  while (text[length] != '\0' && set.contains(text[length]) == inside) ++length;
  return length;
}

}  // namespace

int std_strlen(const char* text) {
  const char* end = text;
  while (*end != '\0') {
    end += kReadWholeWords && is_aligned_word_without_nul(end) ? sizeof(uint32_t) : 1;
  }
  return static_cast<int>(end - text);
}

int std_strlcpy(char* to, const char* from, int size) {
  return copy_bounded(to, from, std_strlen(from), size);
}

int std_strlcat(char* to, const char* from, int size) {
  return append_bounded(to, from, std_strlen(from), size);
}

int std_getversion(char* buffer, int size) {
  return std_strlcpy(buffer, "unknown ?.?.?.? (br=?; cl=?)", size);
}

int std_tolower(int ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; }
int std_toupper(int ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; }

int std_strncmp(const char* a, const char* b, int count) { return compare(a, b, count); }
int std_strcmp(const char* a, const char* b) { return std_strncmp(a, b, INT32_MAX); }

int std_strnicmp(const char* a, const char* b, int count) {
  return compare(a, b, count, std_tolower);
}
int std_stricmp(const char* a, const char* b) { return std_strnicmp(a, b, INT32_MAX); }

char* std_strchr(const char* text, int ch) { return text ? find_first(text, ch) : nullptr; }
char* std_strchrend(const char* text, int ch) { return text ? find_or_end(text, ch) : nullptr; }
char* std_strrchr(const char* text, int ch) { return find_last(text, std_strlen(text), ch); }

char* std_strstr(const char* text, const char* needle) {
  return std_memstr(text, needle, std_strlen(text));
}

char* std_strbegins(const char* text, const char* prefix) {
  return after_prefix(text, prefix, std_strncmp);
}

char* std_stribegins(const char* text, const char* prefix) {
  return after_prefix(text, prefix, std_strnicmp);
}

char* std_strends(const char* text, const char* suffix) {
  return at_suffix(text, suffix, std_strncmp);
}

char* std_striends(const char* text, const char* suffix) {
  return at_suffix(text, suffix, std_strnicmp);
}

int std_strspn(const char* text, const char* set) { return span(text, set, true); }
int std_strcspn(const char* text, const char* set) { return span(text, set, false); }

char* std_strchrsend(const char* text, const char* set) {
  return const_cast<char*>(text + std_strcspn(text, set));
}

char* std_strchrs(const char* text, const char* set) {
  char* found = std_strchrsend(text, set);
  return *found != '\0' ? found : nullptr;
}
