// Operations on zero-terminated text, shared by byte strings and wide strings.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>

namespace ravix::text {

template <typename Unit>
int value_of(Unit unit) {
  return static_cast<std::make_unsigned_t<Unit>>(unit);
}

// Reads no more than `limit` units, so the text need not be terminated.
template <typename Unit>
int length_within(const Unit* text, int limit) {
  int length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

// Copies what fits of `length` units, and a terminator.
template <typename Unit>
int copy_bounded(Unit* to, const Unit* from, int length, int size) {
  if (size > 0) {
    const int count = std::min(length, size - 1);
    memmove(to, from, count * sizeof(Unit));
    to[count] = 0;
  }
  return length;
}

template <typename Unit>
int append_bounded(Unit* to, const Unit* from, int length, int size) {
  const int used = length_within(to, size);
  return used + copy_bounded(to + used, from, length, size - used);
}

template <typename Unit, typename Fold = std::identity>
int compare(const Unit* a, const Unit* b, int count, Fold fold = {}) {
  for (int i = 0; i < count; ++i) {
    const int difference = fold(value_of(a[i])) - fold(value_of(b[i]));
    if (difference != 0 || a[i] == 0) return difference;
  }
  return 0;
}

template <typename Unit>
Unit* find_or_end(const Unit* text, int value) {
  while (*text != 0 && value_of(*text) != value) ++text;
  return const_cast<Unit*>(text);
}

// The terminator counts as part of the text.
template <typename Unit>
Unit* find_first(const Unit* text, int value) {
  Unit* found = find_or_end(text, value);
  return value_of(*found) == value ? found : nullptr;
}

template <typename Unit>
Unit* find_last(const Unit* text, int length, int value) {
  for (int i = length; i >= 0; --i) {
    if (value_of(text[i]) == value) return const_cast<Unit*>(text + i);
  }
  return nullptr;
}

}  // namespace ravix::text
