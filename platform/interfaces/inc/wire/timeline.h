// The timeline buffer: a header and a ring of records, written by the PD for an outside reader.
#pragma once

#include <cstdint>

namespace ravix {

// The steps of an invocation, in the order in which it passes them.
enum class TimelineEvent : uint32_t {
  DispatchStart = 13,
  ArgumentsReady = 14,
  ModuleStart = 15,
  ModuleEnd = 16,
  EarlyResponseStart = 17,
  EarlyResponseEnd = 20,
  OutputsPut = 27,
  CacheCleaned = 28,
  PagesUnmapped = 29,
  EarlyCompletionStart = 30,
  EarlyCompletionEnd = 34,
  PollUpdateStart = 46,
  PollUpdateEnd = 47,
  DispatchEnd = 35,
};

struct TimelineHeader {
  uint32_t enable;
  uint32_t count;     // records ever written; record n lies in slot n % capacity
  uint32_t capacity;  // set by the buffer's owner
  uint32_t reserved;
};
static_assert(sizeof(TimelineHeader) == 16);

// A record may be written after the count that includes it.
struct TimelineRecord {
  uint64_t ticks;
  uint32_t value;  // the calling application thread
  TimelineEvent event;
  uint64_t reserved;
};
static_assert(sizeof(TimelineRecord) == 24);

}  // namespace ravix
