// The debug log ring, for whoever reads a dump of the PD. Its writer is in base/log.h.
//
// A record is "source:line:microseconds message\n", source being the file's name without its
// directory; a message that ends in a newline leaves an empty line behind its record. Records of
// one round follow each other; the newest is followed by a NUL, which the next record overwrites.
// A record is never split: one that would cross the end starts the next round at the ring's start,
// behind a run of newlines, and the previous round's text stays behind the last record of the
// round. A record that ends right at the ring's end has a NUL in place of its newline.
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
