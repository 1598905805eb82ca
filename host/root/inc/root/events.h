// What the root PD is told. Each event lists its fields, in the order in which they travel.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>

#include "ZAL/power.h"
#include "wire/root_pd.h"
#include "wire/sysmon.h"

namespace ravix::root {

// A line of the diagnostic log. The text begins with the PD's prefix.
struct LogLine {
  uint32_t level;
  std::string file;
  int32_t line;
  std::string text;
  uint32_t process_id;
  uint32_t thread_id;
  uint32_t pd_type;
  auto fields() { return std::tie(level, file, line, text, process_id, thread_id, pd_type); }
};

struct ConsoleText {
  std::string text;
  auto fields() { return std::tie(text); }
};

struct Trace {
  TraceOperation operation;
  std::string name;
  uint32_t word;
  TraceRecord record;
  auto fields() { return std::tie(operation, name, word, record); }
};

struct DebugPacket {
  uint32_t type;
  std::string bytes;
  auto fields() { return std::tie(type, bytes); }
};

// Only with PdSetup::record_cache_calls.
struct CacheCall {
  uint32_t address;
  uint32_t size;
  uint32_t operation;  // KAVO_CACHE_*
  uint32_t stream_id;  // non-zero for a call on all the lines of one stream
  auto fields() { return std::tie(address, size, operation, stream_id); }
};

// It replaces any earlier vote of its context.
struct Vote {
  uint32_t context;
  std::string module;
  uint32_t caller;
  ZAL_power_set_req request;
  auto fields() { return std::tie(context, module, caller, request); }
};

struct VoteDestroyed {
  uint32_t context;
  auto fields() { return std::tie(context); }
};

struct ProcessName {
  std::string name;
  auto fields() { return std::tie(name); }
};

// The long report. Its lines end in '*'.
struct CrashReport {
  std::string text;
  auto fields() { return std::tie(text); }
};

struct CrashSummary {
  uint32_t process_id;
  std::string text;
  pd_crash_record record;
  auto fields() { return std::tie(process_id, text, record); }
};

// The list of loaded objects. Its lines end in '*'.
struct StateLog {
  std::string text;
  auto fields() { return std::tie(text); }
};

struct LinkerDebugRecord {
  uint32_t address;
  auto fields() { return std::tie(address); }
};

// A group of no events is one that was given back.
struct CounterGroup {
  int32_t context_id;
  PmuGroupRecord group;
  auto fields() { return std::tie(context_id, group); }
};

struct EtmSwitch {
  uint32_t enabled;
  auto fields() { return std::tie(enabled); }
};

// Those before Vote come in floods, and are the first to be dropped when the reader falls behind.
using Event = std::variant<LogLine, ConsoleText, Trace, DebugPacket, CacheCall, Vote, VoteDestroyed,
                           ProcessName, CrashReport, CrashSummary, StateLog, LinkerDebugRecord,
                           CounterGroup, EtmSwitch>;

// An event type's place in Event.
template <typename T>
inline constexpr uint32_t kEventKind = []<typename... Kinds>(std::variant<Kinds...>*) {
  uint32_t kind = 0;
  static_cast<void>(((std::is_same_v<T, Kinds> || (++kind, false)) || ...));
  return kind;
}(static_cast<Event*>(nullptr));

}  // namespace ravix::root
