// How a test module says what has happened to it, and how a test reads that from the log.
#pragma once

#include "ZAL/debug.h"

#define TEST_STRING_(text) #text
#define TEST_STRING(text) TEST_STRING_(text)
// "<module>:<what>"
#define TEST_EVENT(what) ZAL_LOG(ZAL_LOG_HIGH, "event<%s:%s>", TEST_STRING(NAME), what)

#if defined(__cplusplus) && !defined(NAME)

#include <string>
#include <string_view>
#include <vector>

namespace ravix::test {

inline std::vector<std::string> events_in(std::string_view log) {
  constexpr std::string_view kOpening = "event<";
  std::vector<std::string> events;
  for (size_t at = 0; (at = log.find(kOpening)) != log.npos;) {
    log.remove_prefix(at + kOpening.size());
    events.emplace_back(log.substr(0, log.find('>')));
  }
  return events;
}

}  // namespace ravix::test

#endif
