// How the application processor describes the memory that it hands to a PD.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravix {

inline constexpr int kNoFd = -1;

// One physically contiguous span of shared memory.
struct PageEntry {
  uint64_t addr;  // stream id in the top byte; 0 when not known
  uint64_t size;
};
static_assert(sizeof(PageEntry) == 16 && offsetof(PageEntry, size) == 8);

// The flags of a map request, and the kind of the record that it leaves. Any word can arrive.
enum MapKind : uint32_t {
  // Static maps: mapped at once and found again by their DSP address.
  RAVIX_MAP_STATIC = 0,  // argument buffers may lie in it
  RAVIX_MAP_RESERVED = 1,
  RAVIX_MAP_STATIC_PRIVATE = 6,  // never holds arguments, and counts no references

  // Fd maps: found by their descriptor.
  RAVIX_MAP_FD = 2,          // mapped at registration
  RAVIX_MAP_FD_DELAYED = 3,  // mapped on demand
  RAVIX_MAP_DMAHANDLE = 5,   // a handle argument; no request can name it
  RAVIX_MAP_FD_NOMAP = 0x10,
  RAVIX_MAP_FD_EXTENDED = 0x11,          // as RAVIX_MAP_FD, but ZAL_mmap_get refuses it
  RAVIX_MAP_FD_DELAYED_EXTENDED = 0x12,  // as RAVIX_MAP_FD_DELAYED, likewise

  // Only recorded, and found again by their device address.
  RAVIX_MAP_HEAP = 4,
  RAVIX_MAP_REMOTE_HEAP = 8,
  RAVIX_MAP_ADD_PAGES = 0x1000,
  RAVIX_MAP_PROTECTED = 0x2000,
  RAVIX_MAP_ADD_PAGES_LLC = 0x3000,
  RAVIX_MAP_ADD_PAGES_POOL = 0x5000,
  RAVIX_MAP_ADD_PAGES_TSTACK = 0x9000,

  // Accepted, but not even recorded.
  RAVIX_MAP_UNTRACKED = 0x4000,
  RAVIX_MAP_UNTRACKED_POOL = 0x6000,
};

// A flag of a memory request: the answer is the descriptor of a newly registered buffer.
inline constexpr uint32_t kRequestFdBuffer = 0x10000;

// The type of a debug packet that carries a MapEvent.
enum class MapEventType : uint32_t { Map = 7, Unmap = 8 };

// What the root PD is told of a mapping operation, and of the invocation during which it ran.
struct MapEvent {
  uint64_t ctx;
  uint32_t handle;
  uint32_t sc;
  PageEntry page;  // the invocation's argument area
  int32_t fd;      // -1 when the operation has none
  uint32_t pid;
  uint32_t tid;
  uint32_t flags;
};
static_assert(sizeof(MapEvent) == 48 && offsetof(MapEvent, page) == 0x10 &&
              offsetof(MapEvent, fd) == 0x20 && offsetof(MapEvent, flags) == 0x2c);

}  // namespace ravix
