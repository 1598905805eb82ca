// Logging. Formats are printf's, except that `l`, `z` and `p` take 32 bits, as on the DSP.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Levels that always pass.
#define ZAL_LOG_LOW 0u
#define ZAL_LOG_MEDIUM 1u
#define ZAL_LOG_HIGH 2u
#define ZAL_LOG_ERROR 3u
#define ZAL_LOG_FATAL 4u

// Levels that pass only while the runtime mask has the bit of the same number.
#define ZAL_LOG_RUNTIME_LOW 0x10u
#define ZAL_LOG_RUNTIME_MEDIUM 0x11u
#define ZAL_LOG_RUNTIME_HIGH 0x12u
#define ZAL_LOG_RUNTIME_ERROR 0x13u

// The parts of a level word.
#define ZAL_LOG_LEVEL_MASK 0x0fffffffu
#define ZAL_LOG_FORWARD_ONLY 0x10000000u  // only to the application processor
#define ZAL_LOG_LOCAL_ONLY 0x20000000u    // only to the DSP's own sinks
#define ZAL_LOG_PREFORMATTED 0x80000000u

void ZAL_debug_v2(uint32_t level, const char* file, int line, const char* format, ...);
void ZAL_debug_runtime(uint32_t level, const char* file, int line, const char* format, ...);
void ZAL_debug(const char* message, uint32_t level, const char* file, int line);

// Sets the runtime mask and, when a list is given, the modules and files whose runtime lines pass.
int ZAL_setVRELRuntimeLoggingParams(uint32_t mask, const char* const* filters, uint16_t count);

// Logs a line from the caller's file and line, through the entry that suits its level.
#define ZAL_LOG(level, ...) ZAL_LOG_AT(level, __FILE__, __LINE__, __VA_ARGS__)
#define ZAL_LOG_AT(level, file, line, ...)                                                  \
  (((level)&ZAL_LOG_LEVEL_MASK) >= ZAL_LOG_RUNTIME_LOW ? ZAL_debug_runtime : ZAL_debug_v2)( \
      level, file, line, __VA_ARGS__)

ZAL_END_DECLS
