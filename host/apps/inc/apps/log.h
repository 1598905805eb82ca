// A PD's log lines, forwarded to the application as they are written.
//
//   apps::LogForwarding log(pd, apps::SlotQueue{}, [](const apps::ForwardedLine& line) { ... });
//   apps::set_runtime_logging(pd, apps::kRuntimeLevels, {"mod_table"});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZAL/debug.h"
#include "apps/pd.h"

namespace ravix::apps {

// A mask or a filter has one bit for each ZAL_LOG_* level.
[[nodiscard]] constexpr uint32_t level_bit(uint32_t level) { return uint32_t{1} << level; }

inline constexpr uint32_t kRuntimeLevels =
    level_bit(ZAL_LOG_RUNTIME_LOW) | level_bit(ZAL_LOG_RUNTIME_MEDIUM) |
    level_bit(ZAL_LOG_RUNTIME_HIGH) | level_bit(ZAL_LOG_RUNTIME_ERROR);

// Chooses the runtime levels that the PD logs at all. `filters` narrows them to some sources, each
// the start of a component's name or, with a dot, of a file's. No filters leaves the last in force.
int set_runtime_logging(Pd& pd, uint32_t mask, const std::vector<std::string>& filters = {});

// Each line is a reverse call, and a thread that logs faster than that is made to wait.
struct SlotQueue {
  uint32_t slots = 31;
};

// Lines are read from shared memory. Nobody waits, so a burst larger than the ring loses its start.
struct SharedRing {
  uint32_t size = 256 << 10;
  // Every call logs at these two levels, the reader's own too: with them it would never rest.
  uint32_t filter = ~(level_bit(ZAL_LOG_RUNTIME_MEDIUM) | level_bit(ZAL_LOG_RUNTIME_HIGH));
};

// The ring carries only text, which begins with the PD's prefix; the other fields are then empty.
struct ForwardedLine {
  std::string text;
  uint32_t level = 0;
  std::string file;
  uint16_t line = 0;
  uint16_t thread_id = 0;
  uint16_t process_id = 0;
};

// Sees one line at a time, on a thread of the library's. It must not throw, nor call the PD.
using LogCallback = std::function<void(const ForwardedLine&)>;

// Forwards lines until it ends, or its PD does. A PD has one at a time.
class LogForwarding {
 public:
  // Both throw Error.
  LogForwarding(Pd& pd, SlotQueue queue, LogCallback callback);
  LogForwarding(Pd& pd, SharedRing ring, LogCallback callback);
  // Delivers what is still on its way, from a queue at most 100 lines. The callback is not used
  // afterwards.
  ~LogForwarding();

 private:
  class RecordService;

  Endpoint control_;
  std::shared_ptr<RecordService> records_;  // for the slot queue
  std::jthread reader_;                     // for the ring
};

}  // namespace ravix::apps
