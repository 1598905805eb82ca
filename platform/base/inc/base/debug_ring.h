// The debug log ring, for whoever reads a dump of the PD. Its writer is in base/log.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/arithmetic.h"

namespace ravix {

inline constexpr uint32_t kDebugRingSize = 64 * kKiB;

extern char gdbgbuf[kDebugRingSize];
// All the bytes ever reserved. Its remainder by the ring's size is the next record's offset.
extern std::atomic<uint32_t> gdbgbufix;
// The end offset of the record that was finished last.
extern std::atomic<uint32_t> gdbgbuflast;

}  // namespace ravix
