// The formats of a heap's blocks. Dump tools read them, so they are the same on every target.
//
//   used:  header | data | slack (0 to 15 bytes) | call-stack record, if the heap keeps them
//   free:  header | who freed it | ... | trailer, unless the block is a bare header
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp_ptr.h"

namespace ravix::hprt {

// The header's size, the smallest block, and the granularity of all sizes and addresses.
inline constexpr uint32_t kMinChunkSize = 16;

inline constexpr uint32_t kHeapMagic = 0xabcddcba;
inline constexpr uint16_t kBlockMagic = 0xabcd;

[[nodiscard]] constexpr uint16_t fold_halves(uint32_t word) {
  return static_cast<uint16_t>(word ^ word >> 16);
}

struct mem_block_header_type;
using Block = mem_block_header_type;

struct mem_block_header_type {
  static constexpr uint8_t kSlackMask = 0x0f;
  static constexpr uint8_t kFirst = 0x10;  // of its section
  static constexpr uint8_t kFree = 0x20;
  static constexpr uint8_t kLast = 0x40;    // of its section
  static constexpr uint8_t kCached = 0x80;  // a used block that waits in the object cache

  struct Owner {
    // No thread's entry has this bit. With it, the rest of the word is the quarantine's link.
    static constexpr uint16_t kQuarantined = 0x8000;

    uint16_t stats_entry;  // of the allocating thread; 0 for none
    uint16_t marker;       // the heap's marker instance at the time
  };

  uint16_t check;
  uint8_t section_index;
  uint8_t flags;
  uint32_t forw_offset;  // the block's size, header included
  // A free or cached block is linked into its bin. A used one says where it came from.
  union {
    dsp_ptr<Block> nextPtr;
    uint32_t caller;  // a return address, or the address of the call-stack record
  };
  union {
    dsp_ptr<Block> prevPtr;
    Owner owner;
  };

  [[nodiscard]] static Block* of(const void* data) {
    return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(data) - kMinChunkSize);
  }
  [[nodiscard]] void* data() { return this + 1; }
  template <typename T = Block>
  [[nodiscard]] T* at(uint32_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(this) + offset);
  }
  [[nodiscard]] Block* end() { return at(forw_offset); }

  [[nodiscard]] bool is_first() const { return flags & kFirst; }
  [[nodiscard]] bool is_last() const { return flags & kLast; }
  [[nodiscard]] bool is_free() const { return flags & kFree; }
  [[nodiscard]] bool is_cached() const { return flags & kCached; }
  // Of a used block that is not cached.
  [[nodiscard]] bool is_quarantined() const { return owner.stats_entry & Owner::kQuarantined; }
  // Whether the program still has it.
  [[nodiscard]] bool is_live() const { return !is_free() && !is_cached() && !is_quarantined(); }
  [[nodiscard]] uint32_t slack() const { return flags & kSlackMask; }
  // What a used block counts for: the size asked for, plus its call-stack record.
  [[nodiscard]] uint32_t used_size() const { return forw_offset - kMinChunkSize - slack(); }

  void set_flags(uint8_t mask) { flags |= mask; }
  void clear_flags(uint8_t mask) { flags &= ~mask; }
  void set_used_size(uint32_t size) {
    flags = (flags & ~(kSlackMask | kFree)) | (forw_offset - kMinChunkSize - size);
  }

  // The check word is a key folded with one of these. Neither covers the header's last word.
  [[nodiscard]] uint16_t used_digest() const {
    // In this order the two bytes are read apart. One wide read of a byte just written would stall.
    return fold_halves(forw_offset ^ section_index) ^ flags << 8;
  }
  [[nodiscard]] uint16_t free_digest() const {
    return used_digest() ^ fold_halves(nextPtr.address());
  }
};
static_assert(sizeof(Block) == kMinChunkSize && offsetof(Block, flags) == 3 &&
              offsetof(Block, forw_offset) == 4 && offsetof(Block, caller) == 8 &&
              offsetof(Block, owner.marker) == 14);

// Lets the following block find a free block's header.
struct mem_block_trailer {
  uint32_t magic;  // in a block of 32 bytes, overwritten by who freed it
  uint32_t forw_offset;
  uint32_t magic_copies[2];
};
static_assert(sizeof(mem_block_trailer) == kMinChunkSize &&
              offsetof(mem_block_trailer, forw_offset) == offsetof(Block, forw_offset));

// nullptr for a bare header.
[[nodiscard]] inline mem_block_trailer* trailer_of(Block& block) {
  if (block.forw_offset <= kMinChunkSize) return nullptr;
  return block.at<mem_block_trailer>(block.forw_offset - sizeof(mem_block_trailer));
}

inline void clear_trailer(Block& block) {
  if (mem_block_trailer* trailer = trailer_of(block)) *trailer = {};
}

// A header that is merged away must never pass a check again.
inline void erase_header(Block& block) {
  block.check = block.section_index = block.flags = 0;
  block.forw_offset = 0;
}

// Lies just below an aligned pointer that is not the start of its block's data.
struct AlignedPointerRecord {
  static constexpr uint8_t kMarker = 1;

  uint16_t check;
  uint8_t section_index;
  uint8_t marker;
  dsp_ptr<void> data;

  [[nodiscard]] static AlignedPointerRecord* below(void* pointer) {
    return static_cast<AlignedPointerRecord*>(pointer) - 1;
  }
  [[nodiscard]] uint16_t digest() const {
    return (section_index | marker << 8) ^ fold_halves(data.address());
  }
};
static_assert(sizeof(AlignedPointerRecord) == 8 && offsetof(AlignedPointerRecord, data) == 4);

}  // namespace ravix::hprt
