// Standard output and error, as log lines.
#include <algorithm>
#include <array>
#include <string_view>

#include "ZAL_utils/logging.h"
#include "internal.h"
#include "kavo/system.h"
#include "platform_fs/backends.h"

namespace ravix::fs {
namespace {

using Line = std::array<char, kLogLineSize>;
constexpr int32_t kMaxText = kLogLineSize - 1;

// The line is logged as a format. Where there is no room to double each '%', it becomes a space.
Line escape_percent(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const bool has_room = text.size() + std::count(text.begin(), text.end(), '%') <= kMaxText;

  Line line{};
  char* next = line.data();
  for (const char character : text) {
    if (character == '%' && has_room) *next++ = '%';
    *next++ = character == '%' && !has_room ? ' ' : character;
  }
  return line;
}

}  // namespace

int32_t write_log_line(int fd, const char* text, int32_t length) {
  const int32_t taken = std::min(length, kMaxText);
  const Line line = escape_percent({text, text + taken});
  if (fd == kStandardOutput)
    ZAL_debug_legacy(ZAL_LOG_HIGH, "stdout", fd, line.data());
  else
    ZAL_debug_legacy(ZAL_LOG_ERROR, "stderr", fd, line.data());

  const int32_t left = sys_write_angel(fd, text, taken);
  return left < 0 ? left : left + (length - taken);
}

}  // namespace ravix::fs
