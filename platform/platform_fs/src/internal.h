// What the file layer's sources share.
#pragma once

#include <cerrno>
#include <cstdint>

#include "omn_errors.h"
#include "ravix_process/mode.h"

namespace ravix::fs {

inline constexpr int kFailed = -1;

// Call it last: logging may change errno.
inline int fail_with(int error) {
  errno = error;
  return kFailed;
}

// After these answers of the application, the DSP's own file system is not tried.
inline bool is_final(int error) { return error == OMN_ERR_EXITING || error == OMN_ERR_ACCESS; }

inline bool is_system_process() { return ravix_process_mode().has(kModeSystemProcess); }

// The standard library's sizes are 32 bits: a larger file is refused, with a log line, rather than
// cut.
bool size_fits(int64_t size);

// Logs the start of `text` and prints it on the console. Gives the number of bytes left.
int32_t write_log_line(int fd, const char* text, int32_t length);

}  // namespace ravix::fs
