// One heap's quarantine, and the steps that its files share.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

#include "engine/heap.h"

namespace ravix::hprt {

// The bits of an entry's signal.
inline constexpr uint32_t kVerifyRequest = 1;
inline constexpr uint32_t kReleaseRequest = 2;

struct uaf_quarantine_entry {
  mem_heap_type* heap;

  // Guarded by the heap's lock. Blocks join at `last` and leave at `first`.
  Block* first;
  Block* last;
  uint32_t queued_bytes;  // headers included
  uint32_t count;
  uint32_t trigger_count;  // kept since verification was last asked for
  bool paused;

  // Held for a pass over the blocks, so that none leaves while it is being verified. It is taken
  // before the heap's lock.
  PiMutex mutex;

  kavo_signal_t signal;
  std::atomic<bool> running;          // the monitor's; set and cleared by its creator
  std::atomic<bool> release_pending;  // cuts a verification short
  kavo_thread_t monitor;
  void* monitor_stack;
};

// A kept block's owner word is the link to the next. The link is turned so that its spare low bits
// cover the bit that marks the block as kept.
// This keeps the mark and the link in a word that the block has anyway, outside the checksummed
// data. A dump shows the word as 0x8000 | next >> 20 in the thread entry's half and next's bits 4
// to 19 in the marker's half: next = rotr(word & ~0x8000, 12); 0x00008000 ends the list.
inline constexpr int kLinkRotation = 12;
static_assert(std::rotr(uint32_t{Block::Owner::kQuarantined}, kLinkRotation) < kMinChunkSize);

inline void link_kept(Block& block, const Block* next) {
  block.owner = std::bit_cast<Block::Owner>(std::rotl(dsp_address(next), kLinkRotation));
  block.owner.stats_entry |= Block::Owner::kQuarantined;
}

[[nodiscard]] inline Block* next_kept(const Block& block) {
  const uint32_t link = std::rotr(std::bit_cast<uint32_t>(block.owner), kLinkRotation);
  return dsp_pointer<Block>(link & ~(kMinChunkSize - 1));
}

// What the quarantine may hold, in bytes. The caller holds the heap's lock.
[[nodiscard]] inline uint32_t byte_limit(const mem_heap_type& heap) {
  constexpr uint32_t kPercent = 100;
  const uint32_t limit = heap.debug.uaf.qsizelim;
  return limit != 0 ? limit : heap.total_bytes / kPercent * kPercent;
}

// The ways in which the quarantine can find itself inconsistent.
enum class UafError : uint32_t {
  BadIndex = 0,
  BrokenList = 1,
  NoEntry = 2,
  NoHeap = 4,
  BadHeader = 7,
  BlockTooLarge = 8,
  BlockEmpty = 9,
  NoBlock = 10,
  NotRegistered = 11,
};

[[noreturn, gnu::noinline]] void uaf_raise_exception(UafError code);

// The checksum covers a block from here to its end.
inline constexpr uint32_t kCoveredOffset = sizeof(Block) + sizeof(uint32_t);

// Stores a block's checksum in its first word of data.
void seal_contents(Block& block);
// Ends the PD, with a report, if the block has changed since. The caller holds the entry's mutex.
void uaf_poison_trap_check(uaf_quarantine_entry& entry, Block* block);

// Verifies and frees the oldest blocks, up to and including `last`. The caller holds the entry's
// mutex and the heap's lock.
void uaf_fast_dispose_quarantine(uaf_quarantine_entry& entry, const Block* first,
                                 const Block* last);

// Without the means for a thread, the entry is left not running.
void uaf_monitor_thread_init(uaf_quarantine_entry& entry);
void stop_monitor(uaf_quarantine_entry& entry);

}  // namespace ravix::hprt
