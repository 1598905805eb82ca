// The log lines of the shell's code, for tests that call it directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZAL_utils/logging.h"

namespace ravix::test {

// Collects what reaches one sink slot while it lives, with every runtime level switched on. The
// default slot gets every line that the shell itself logs.
class LogCapture {
 public:
  struct Line {
    uint32_t level;
    std::string file;
    int line;
    std::string text;     // with the prefix
    std::string message;  // without it
  };

  explicit LogCapture(zal_debug_hook_slot slot = zal_debug_hook_slot::Forward);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<Line> lines() const;
  [[nodiscard]] std::vector<std::string> messages() const;
  // How many messages have `part` in them.
  [[nodiscard]] size_t count(std::string_view part) const;
  [[nodiscard]] bool contains(std::string_view part) const { return count(part) > 0; }
  void clear();

 private:
  zal_debug_hook_slot slot_;
};

// Everything that the debug log ring holds.
[[nodiscard]] std::string debug_ring_text();

}  // namespace ravix::test
