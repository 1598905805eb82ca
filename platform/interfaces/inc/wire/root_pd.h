// The root PD's platform driver and its process-information driver: methods and records.
//
// A "text" below is two words: an address, and the length without the NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp_ptr.h"
#include "wire/process_state_log.h"

namespace ravix {

inline constexpr char kPlatformDriverName[] = "PLATFORM_OXI_DRIVER";

enum class PlatformMethod : uint32_t {
  MaxSpeed = 0x101,    // out core MHz, out bus MHz
  ChipFamily = 0x102,  // the result is the value, as for the next three
  SerialNumber = 0x103,
  OemId = 0x104,
  ChipId = 0x105,
  QueryByName = 0x106,        // text, query, out result, its size
  OpenProperties = 0x107,     // text, out PropertyHandle, its size
  DescribeProperty = 0x108,   // PropertyHandle, its size, text, id, out PropertyValue
  ReadProperty = 0x109,       // the same; fills the buffer that the value names
  Log = 0x10a,                // level, file text, line, text, process id, thread id, PD type
  ProcessCount = 0x10b,       // the result is the count
  ProcessList = 0x10c,        // out entries, their number
  PowerSet = 0x10d,           // request, its size, context, name buffer, its size, caller
  PowerGet = 0x10e,           // out response, its size
  ProcessMode = 0x110,        // out word
  DspDomain = 0x111,          // the result is the value
  Sleep = 0x112,              // microseconds
  ProcessName = 0x113,        // process id, out name, out image size
  CrashSignature = 0x114,     // text
  Trace = 0x115,              // TraceOperation, text, word, TraceRecord
  PowerDestroy = 0x117,       // context
  CpuCapabilities = 0x118,    // out 64-bit word
  PriorityCeiling = 0x119,    // out word
  LinkerDebugRecord = 0x11a,  // address
  UnmapShared = 0x11c,        // address, length, placement context
  DebugLog = 0x11d,           // type, packet, its size
  ProcessAttributes = 0x11e,  // out address, out length in words
  Map = 0x120,                // MappingRecord
  PreloadCount = 0x121,       // key, out count
  PreloadList = 0x122,        // out entries, their size in bytes
  PreloadData = 0x123,        // key, record, its fifth word, its first word
  McdmCapabilities = 0x124,   // out word
  Unmap = 0x125,              // MappingRecord
  SessionLogicalId = 0x126,   // 64-bit context, out word
  StateLog = 0x127,           // ProcessStateLog
  CrashInfo = 0x128,          // process id, text, pd_crash_record
  MaxThreads = 0x129,         // out word
  ThreadGroups = 0x12a,       // out word, see ThreadGroupConfig
  TimelineConfig = 0x12b,     // out buffer address, out its size in bytes (0 for none)
  MapShellSymbols = 0x12c,    // word
  UnmapShellSymbols = 0x12d,  // word
};

inline constexpr uint32_t kPdNameSize = 64;
inline constexpr uint32_t kPreloadEntrySize = 68;
inline constexpr uint64_t kCpuEarlyWakeup = 1;  // a bit of the CPU capability word

// Names an open property directory. Its contents are the driver's business.
struct PropertyHandle {
  std::array<uint32_t, 2> words;
};
static_assert(sizeof(PropertyHandle) == 8);

enum class PropertyType : uint32_t { Number = 2, String = 0x10, Bytes = 0x11, Words = 0x12 };

struct PropertyValue {
  PropertyType type;
  uint32_t length;  // characters, bytes or words
  uint32_t value;   // the number itself, or the address of the buffer

  template <typename T>
  [[nodiscard]] T* buffer() const {
    return dsp_pointer<T>(value);
  }
};
static_assert(sizeof(PropertyValue) == 12 && offsetof(PropertyValue, value) == 8);

// The thread-group word: the count in the low half, and a flag above it.
struct ThreadGroupConfig {
  static constexpr uint32_t kCountMask = 0xffff;
  static constexpr uint32_t kUnsignedSystemFlag = 0x10000;

  uint32_t count;
  bool unsigned_system_ceilings;

  [[nodiscard]] static constexpr ThreadGroupConfig from_word(uint32_t word) {
    return {word & kCountMask, (word & kUnsignedSystemFlag) != 0};
  }
  [[nodiscard]] constexpr uint32_t word() const {
    return (count & kCountMask) | (unsigned_system_ceilings ? kUnsignedSystemFlag : 0);
  }
};

// Unmapping uses only `fd`, `address` and `size`.
struct MappingRecord {
  int32_t fd;
  uint32_t reserved;
  uint64_t iova;
  uint64_t address;  // 0 lets the driver choose
  uint64_t size;
  uint16_t perm;  // KAVO_PERM_*
  uint16_t mode;  // the cache attribute
  uint32_t flags;
  uint64_t chosen;  // written by the driver: the address of the first page
};
static_assert(sizeof(MappingRecord) == 48 && offsetof(MappingRecord, iova) == 8 &&
              offsetof(MappingRecord, perm) == 32 && offsetof(MappingRecord, chosen) == 40);

enum class TraceOperation : uint32_t {
  ModuleOpen = 2,
  ModuleClose = 3,
  MethodStart = 4,
  MethodEnd = 5,
  QueryAdaptiveQos = 6,  // answers 0 when it is supported
  ObjectLoad = 7,
  ObjectUnload = 8,
};

struct TraceRecord {
  uint32_t reserved0;
  uint32_t handle;
  uint32_t process_id;
  uint32_t method;
  uint32_t load_address;
  uint32_t load_size;
  uint32_t reserved6;
};
static_assert(sizeof(TraceRecord) == 28);

struct pd_crash_record {
  uint32_t thread_id;
  uint32_t pc;
  uint32_t sp;
  uint32_t bad_address;
  uint32_t cause;
  uint32_t ssr;
  uint32_t fp;
  uint32_t lr;
  uint32_t extra;
};
static_assert(sizeof(pd_crash_record) == 36);

inline constexpr char kProcessInfoDriverName[] = "/dev/procinfo";

enum class ProcessInfoMethod : uint32_t {
  Set = 0x100,  // item, 0, text
};

inline constexpr uint32_t kProcessInfoName = 1;  // the one item

}  // namespace ravix
