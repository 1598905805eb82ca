// The logging core as the rest of the shell sees it: its sinks, and the entries that are not
// offered to modules.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ZAL/debug.h"

namespace ravix {

// A line's room, with its prefix and its NUL.
inline constexpr int kLogLineSize = 256;

enum class zal_debug_hook_slot : uint32_t {
  Forward = 0,  // to the application processor
  Spare = 1,
  Diagnostic = 2,  // to the root PD's log
};

// A sink gets the whole line as `text`, and its own copy of the arguments in case it wants the
// message without the prefix. It runs on the logging thread with no lock held, and may itself log.
// Its result is ignored.
using zal_debug_hook_fn = int (*)(void* context, uint32_t level, const char* file, int line,
                                  const char* text, const char* format, va_list args, uint32_t pid,
                                  uint32_t tid);

// Replaces whatever the slot holds.
int ZAL_debug_hook_add(zal_debug_hook_fn fn, void* context, zal_debug_hook_slot slot);
// OMN_ERR_NOINSTANCE unless the slot holds just this sink. A line that is already on its way may
// still reach the sink afterwards.
int ZAL_debug_hook_remove(zal_debug_hook_fn fn, void* context, zal_debug_hook_slot slot);

// ZAL_debug_v2 without the cache of thread ids.
void ZAL_debug_legacy(uint32_t level, const char* file, int line, const char* format, ...);
void rtld_msg(const char* message, uint32_t level, const char* file, int line);

// What follows the last '/', or the whole path.
[[nodiscard]] const char* get_filename_from_path(const char* path);

}  // namespace ravix
