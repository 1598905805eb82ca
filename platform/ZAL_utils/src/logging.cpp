// The log entries, and the line that they build.
#include "ZAL_utils/logging.h"

#include <algorithm>
#include <iterator>

#include "ZAL/process.h"
#include "log_filter.h"
#include "log_sinks.h"
#include "platform_libs/libraries.h"
#include "std/format.h"
#include "thread_ids.h"

namespace ravix {
namespace {

using namespace logging;

constexpr int kPrefixSize = 36;
constexpr const char* kSubsystem = "ZINT";

constexpr const char* PD_TYPE_ARRAY_STRING[] = {
    "[R]:", "[AS]:", "[SS]:", "[DS]:", "[DU]:", "[CZ]:", "[S]:", "[SU]:", "[OS]:", "[TR]:",
};

enum class Entry { Runtime, Legacy, Compiled };

// Empty until the PD knows its type.
const char* get_pd_type() {
  uint8_t type = 0;
  const bool known =
      ZAL_get_pd_type(&type) == OMN_SUCCESS && type < std::size(PD_TYPE_ARRAY_STRING);
  return known ? PD_TYPE_ARRAY_STRING[type] : "";
}

// Returns the length written.
int write_prefix(char* text, ThreadIds ids) {
  const char* const tag = get_pd_type();
  const int length = ids.thread != 0 ? RAVIX_SNPRINTF(text, kPrefixSize, "%.4x:%.2x:%6s:%s ",
                                                      ids.thread, ids.process, kSubsystem, tag)
                                     : RAVIX_SNPRINTF(text, kPrefixSize, "%.2x:%6s:%s ",
                                                      ids.process, kSubsystem, tag);
  return std::min(length, kPrefixSize - 1);
}

void ZAL_debug_vrel(Entry entry, uint32_t level, const char* file, int line, const char* format,
                    va_list args) {
  if (entry == Entry::Runtime) {
    if (!file) file = "";
    if (!is_source_enabled(file)) return;
    file = get_filename_from_path(file);
  }
  const bool skip_cache = entry == Entry::Legacy || (level & ZAL_LOG_FORWARD_ONLY) != 0;
  const ThreadIds ids = skip_cache ? fresh_ids() : cached_ids();

  char text[kLogLineSize] = {};
  const int prefix = write_prefix(text, ids);
  va_list message_args;
  va_copy(message_args, args);
  std_vsnprintf(text + prefix, kLogLineSize - prefix, format, message_args);
  va_end(message_args);

  deliver({level, file, line, text, format, ids}, args);
}

int ZAL_utils_init() {
  reset_filter();
  start_id_cache();
  return OMN_SUCCESS;
}

void ZAL_utils_deinit() {
  remove_all_sinks();
  reset_filter();
  stop_id_cache();
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(ZAL_utils, ZAL_utils_init, ZAL_utils_deinit)

const char* get_filename_from_path(const char* path) {
  const char* const slash = std_strrchr(path, '/');
  return slash ? slash + 1 : path;
}

extern "C" void ZAL_debug_v2(uint32_t level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZAL_debug_vrel(Entry::Compiled, level, file, line, format, args);
  va_end(args);
}

extern "C" void ZAL_debug_runtime(uint32_t level, const char* file, int line, const char* format,
                                  ...) {
  if (!is_level_enabled(level)) return;
  va_list args;
  va_start(args, format);
  ZAL_debug_vrel(Entry::Runtime, level, file, line, format, args);
  va_end(args);
}

void ZAL_debug_legacy(uint32_t level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZAL_debug_vrel(Entry::Legacy, level, file, line, format, args);
  va_end(args);
}

extern "C" void ZAL_debug(const char* message, uint32_t level, const char* file, int line) {
  ZAL_debug_v2(level, file, line, "%s", message);
}

void rtld_msg(const char* message, uint32_t level, const char* file, int line) {
  ZAL_debug(message, level, file, line);
}

}  // namespace ravix
