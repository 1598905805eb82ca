// The two forms in which log lines reach the application processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravix {

// One line of the slot queue. Its texts are cut to fit, and end in a NUL.
struct [[gnu::packed]] zintmsgd_msg_slot {
  uint32_t level;
  uint16_t line;
  uint16_t thread_id;
  uint16_t process_id;
  char subsystem[6];
  char message[212];  // without the prefix
  char file[30];
};
static_assert(sizeof(zintmsgd_msg_slot) == 258 && offsetof(zintmsgd_msg_slot, subsystem) == 10 &&
              offsetof(zintmsgd_msg_slot, message) == 16 &&
              offsetof(zintmsgd_msg_slot, file) == 228);

// The shared ring is a data area and then this word, which need not be aligned. The area holds
// whole lines, each with its prefix and its NUL, and wraps around; the word says where the next
// one will start. The writer does not know how far the reader has come.
using RingOffset = uint32_t;

}  // namespace ravix
