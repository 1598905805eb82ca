// One invocation as the thread-queue driver delivers it: a header, the application processor's
// argument area, and a working copy of the arguments in the serving thread's message buffer.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "remote.h"
#include "wire/mapping.h"

namespace ravix {

inline constexpr uint32_t kThreadIdMask = 0x3ffffff;
// In a context id: the caller is not polling, even if the process is in poll mode.
inline constexpr uint64_t kContextNoPoll = 1u << 4;

struct invoke_msg {
  uint32_t is_64bit;  // 0: the argument area has the 32-bit form
  uint32_t reserved0;
  uint32_t pid;
  uint32_t tid;  // the thread id, and above it bits that are passed on unchanged
  uint64_t ctx;
  uint32_t handle;
  uint32_t sc;
  PageEntry page;  // the argument area; its address is 0 when the call has none
  uint32_t thread_group;
  uint32_t reserved1;

  [[nodiscard]] constexpr uint32_t thread_id() const { return tid & kThreadIdMask; }
};
static_assert(sizeof(invoke_msg) == 56 && offsetof(invoke_msg, pid) == 0x08 &&
              offsetof(invoke_msg, ctx) == 0x10 && offsetof(invoke_msg, handle) == 0x18 &&
              offsetof(invoke_msg, page) == 0x20 && offsetof(invoke_msg, thread_group) == 0x30);

// Where the driver has made the argument area visible.
struct AreaDescriptor {
  uint64_t address;   // as the DSP sees it
  uint64_t physical;  // stream id in the top byte
  uint64_t size;
};
static_assert(sizeof(AreaDescriptor) == 24);

// ---- The argument area: N arguments, N buffer-list entries, the page list, the trailer ----

// For a handle, `pv` holds the descriptor in its low word and the offset in its high word.
struct RemoteArg64 {
  uint64_t pv;  // the buffer's address in the application
  uint64_t len;
};

// Which entries of the page list are an argument's. A handle's is the one at its own index.
struct BufferListEntry {
  int32_t num;
  int32_t pgidx;
};

// The 32-bit form of an argument and of a page entry.
struct RemoteArg32 {
  uint32_t pv;
  uint32_t len;
};
struct PageEntry32 {
  uint32_t addr;
  uint32_t size;
};
static_assert(sizeof(RemoteArg64) == 16 && sizeof(BufferListEntry) == 8 &&
              sizeof(RemoteArg32) == 8 && sizeof(PageEntry32) == 8);

// Where a call's time went, in microseconds.
struct CallStatistics {
  uint64_t invoke_count;
  uint64_t map_header;
  uint64_t map_pages;
  uint64_t get_args;
  uint64_t mod_invoke;
  uint64_t put_args;
  uint64_t clean_cache;
  uint64_t unmap_pages;
  uint64_t hdr_unmap;
  uint64_t rsp;
  uint64_t early_rsp;
  uint64_t start;
};
static_assert(sizeof(CallStatistics) == 96 && offsetof(CallStatistics, mod_invoke) == 0x20);

inline constexpr size_t kFreeFdSlots = 16;
inline constexpr size_t kCrcSlots = 64;

// Values of the completion word.
inline constexpr uint32_t kCompletedEarly = 0xabbccdde;
inline constexpr uint32_t kCompletedPolled = 0x000decaf;

// What the shell reports back beside the result.
#pragma pack(push, 4)
struct ArgumentTrailer {
  int64_t free_fds[kFreeFdSlots];  // descriptors released during the call, then zeros
  uint32_t crcs[kCrcSlots];        // of the input buffers, then of the outputs
  uint32_t completion;
  std::array<std::byte, sizeof(CallStatistics)> performance;  // not aligned for its words

  [[nodiscard]] CallStatistics statistics() const {
    return std::bit_cast<CallStatistics>(performance);
  }
};
#pragma pack(pop)
static_assert(sizeof(ArgumentTrailer) == 0x1e4 && offsetof(ArgumentTrailer, crcs) == 0x80 &&
              offsetof(ArgumentTrailer, completion) == 0x180 &&
              offsetof(ArgumentTrailer, performance) == 0x184);

// Offsets in the 64-bit form. The trailer's is the same in both forms, however many pages there
// are.
[[nodiscard]] constexpr uint32_t buffer_list_offset(uint32_t sc) {
  return REMOTE_SCALARS_LENGTH(sc) * sizeof(RemoteArg64);
}
[[nodiscard]] constexpr uint32_t page_list_offset(uint32_t sc) {
  return buffer_list_offset(sc) + REMOTE_SCALARS_LENGTH(sc) * sizeof(BufferListEntry);
}
[[nodiscard]] constexpr uint32_t trailer_offset(uint32_t sc) {
  return page_list_offset(sc) + REMOTE_SCALARS_LENGTH(sc) * sizeof(PageEntry);
}
[[nodiscard]] constexpr uint32_t argument_area_size(uint32_t sc) {
  return trailer_offset(sc) + sizeof(ArgumentTrailer);
}

// ---- The working copy: the remote_arg array, the range table, the ranges, the argument data ----

enum class RangeType : uint8_t {
  Unclassified = 0,  // an empty buffer
  Mapped = 1,        // starts a mapping, which covers the ranges that hang on it
  Inside = 2,        // lies wholly inside an earlier range
  Overlapping = 3,   // starts inside an earlier range and ends beyond it
  StaticMap = 4,     // stands for a static map, and holds a reference on it during the call
  InStaticMap = 5,   // a buffer inside a static map
};

inline constexpr uint8_t kRangeIsBuffer = 1;
inline constexpr uint8_t kRangeHasOutput = 2;        // holds or covers an output buffer
inline constexpr uint32_t kNoArgument = 0x7fffffff;  // the argument index of a static map's range
inline constexpr uint32_t kRangeInStaticMap = 1;     // a marker for buf_range::static_map

// Addresses are the application's.
struct buf_range {
  RangeType type;
  uint8_t reserved0[7];
  uint64_t start_vaddr;  // page-aligned
  uint64_t end_vaddr;
  uint64_t map_end;    // the mapping made for the range is [start_vaddr, map_end)
  uint64_t remote_va;  // the caller start of the static map that holds the range, or 0
  uint32_t static_map_uses;
  uint32_t argument;
  uint32_t order;
  uint32_t pgidx;
  uint32_t num;
  uint8_t reserved1[12];
  PageEntry first_page;  // of an overlapping range
  uint64_t v_offset;     // from its static map's start, or back from its mapping's end
  uint8_t flags;
  uint8_t reserved2[3];
  uint32_t static_map;  // not 0 when in a static map; the shell stores its record's address
};
static_assert(sizeof(buf_range) == 104 && offsetof(buf_range, start_vaddr) == 0x08 &&
              offsetof(buf_range, remote_va) == 0x20 && offsetof(buf_range, argument) == 0x2c &&
              offsetof(buf_range, num) == 0x38 && offsetof(buf_range, first_page) == 0x48 &&
              offsetof(buf_range, v_offset) == 0x58 && offsetof(buf_range, flags) == 0x60 &&
              offsetof(buf_range, static_map) == 0x64);

// Offsets in a working copy that starts on an 8-byte boundary. The driver puts the page-aligned DSP
// address of each buffer into the array at offset 0; the shell fills the table of range pointers.
struct WorkingCopyLayout {
  uint32_t range_count;
  uint32_t table;
  uint32_t ranges;
  uint32_t data;  // the argument area up to its trailer, in the 64-bit form
  uint32_t size;  // with one page entry for each argument

  constexpr WorkingCopyLayout(uint32_t sc, uint32_t static_ranges)
      : range_count(static_ranges + REMOTE_SCALARS_BUFFERS(sc)),
        table(REMOTE_SCALARS_LENGTH(sc) * sizeof(remote_arg)),
        ranges(table + (range_count + range_count % 2) * sizeof(uint32_t)),
        data(ranges + range_count * sizeof(buf_range)),
        size(data + trailer_offset(sc)) {}
};

}  // namespace ravix
