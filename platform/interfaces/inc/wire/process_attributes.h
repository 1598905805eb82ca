// What the application processor tells a PD when it creates it: the mode word and the attributes.
#pragma once

#include <cstdint>

namespace ravix {

// The switches of the mode word.
enum ModeFlag : uint32_t {
  kModeCritical = 1u << 0,  // a fault stops the whole DSP
  kModeWaitForDebugger = 1u << 1,
  kModeBufferCrcs = 1u << 2,
  kModeUnsigned = 1u << 3,
  kModeAdaptiveQos = 1u << 4,
  kModeSystemProcess = 1u << 5,
  kModePrivileged = 1u << 6,  // selects the privileged priority ceilings
  kModeCallStatistics = 1u << 10,
  kModeRegionLog = 1u << 11,
  kModeTracing = 1u << 12,
  kModeVerbosePower = 1u << 13,  // also the low bit of kModeHeapCallerLevel
  kModeUseAfterFree = 1u << 16,
  kModeSystemUnsigned = 1u << 17,
  kModeDebugPackets = 1u << 18,
  kModeStatusReserved = 1u << 30,
  kModeSign = 1u << 31,  // cancels kModeWaitForDebugger and kModeStatusReserved
};

// A number of several bits in the mode word.
struct ModeField {
  uint32_t shift;
  uint32_t mask;

  [[nodiscard]] constexpr uint32_t encode(uint32_t value) const { return (value & mask) << shift; }
};

inline constexpr ModeField kModeHeapCallerLevel{13, 0x7};
inline constexpr ModeField kModeLeakReport{19, 0x3};
inline constexpr ModeField kModeCallStackDepth{21, 0x7};

struct ProcessMode {
  uint32_t word = 0;

  [[nodiscard]] constexpr bool has(ModeFlag flag) const { return (word & flag) != 0; }
  [[nodiscard]] constexpr uint32_t get(ModeField field) const {
    return word >> field.shift & field.mask;
  }
};

// The attribute buffer is a u32 count of entries, then the entries without padding: each a u32
// header and its payload.
enum class Attribute : uint8_t {
  ApplicationPid = 0,   // u32
  PanicCodes = 3,       // u32 codes, then their count
  EffectiveDomain = 4,  // i32
  LibraryPaths = 5,     // NUL-terminated, separated by ';'
  SessionId = 6,        // u32
  ClockVote = 7,        // i32 corner of the loading vote
  UseAfterFree = 8,     // up to six u32 for the user heap
  ThreadStacks = 9,     // u32: non-zero when the application lends memory for stacks
  Last = ThreadStacks,
};

inline constexpr uint32_t kAttributeIdShift = 24;
inline constexpr uint32_t kAttributeSizeMask = (1u << kAttributeIdShift) - 1;

[[nodiscard]] constexpr uint32_t attribute_header(Attribute id, uint32_t payload_size) {
  return static_cast<uint32_t>(id) << kAttributeIdShift | (payload_size & kAttributeSizeMask);
}

}  // namespace ravix
