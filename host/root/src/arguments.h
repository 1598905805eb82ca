// Taking texts and outputs from an invocation's words.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kavo_host/driver.h"
#include "omn_errors.h"

namespace ravix::root {

using kavo_host::Words;

// An address and a length.
inline std::string_view take_text(Words& words) {
  const char* text = words.pointer<const char>();
  const uint32_t length = words.u32();
  return text ? std::string_view(text, length) : std::string_view();
}

// Takes one address for each value, and stores the values there unless an address is NULL.
template <typename... Values>
int reply(Words& words, const Values&... values) {
  void* const outputs[] = {(static_cast<void>(values), words.pointer<void>())...};
  if (std::count(std::begin(outputs), std::end(outputs), nullptr) != 0) return OMN_ERR_BADPARM;
  void* const* next = outputs;
  (memcpy(*next++, &values, sizeof values), ...);
  return OMN_SUCCESS;
}

// An address and a size. NULL unless the size is that of a T.
template <typename T>
T* take_record(Words& words) {
  T* record = words.pointer<T>();
  return words.u32() == sizeof(T) ? record : nullptr;
}

}  // namespace ravix::root
