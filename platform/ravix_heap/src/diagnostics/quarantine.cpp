// Keeping freed blocks, and letting them go.
#include "engine/quarantine.h"

#include <array>
#include <new>
#include <utility>

#include "base/log.h"
#include "diagnostics/quarantine_entry.h"
#include "engine/bins.h"
#include "engine/engine.h"
#include "engine/statistics.h"

namespace ravix::hprt {
namespace {

constexpr int kKept = 0;
constexpr int kNotKept = 1;

// One entry for each heap registered at a time; a heap names its entry in its debug settings.
constexpr size_t kMaxQuarantinedHeaps = 8;

// An unused entry has a null heap, which is how entry_of tells that a heap is not registered.
constinit std::array<uaf_quarantine_entry, kMaxQuarantinedHeaps> uaf_quarantine_htable{};

uaf_quarantine_entry& entry_named_by(const mem_heap_type* heap) {
  const uint32_t index = uaf_get_heap_id_port(heap);
  if (index >= uaf_quarantine_htable.size()) uaf_raise_exception(UafError::BadIndex);
  return uaf_quarantine_htable[index];
}

uaf_quarantine_entry& entry_of(const mem_heap_type* heap) {
  uaf_quarantine_entry& entry = entry_named_by(heap);
  if (entry.heap != heap) uaf_raise_exception(UafError::NotRegistered);
  return entry;
}

void set_paused(mem_heap_type* heap, bool paused) {
  uaf_quarantine_entry& entry = entry_of(heap);
  HeapLock lock(*heap);
  entry.paused = paused;
}

// `size` includes the header. It must exceed kCoveredOffset, as crc_of raises an error for a block
// with no bytes to cover. With blkszmax at 0, the quarantine's whole byte limit is the largest
// size.
bool has_size_to_keep(const mem_heap_type& heap, uint32_t size) {
  const uaf_config& config = heap.debug.uaf;
  const uint32_t largest = config.blkszmax != 0 ? config.blkszmax : byte_limit(heap);
  return size > kCoveredOffset && size >= config.blkszmin && size <= largest;
}

void append(uaf_quarantine_entry& entry, Block& block) {
  // The link is about to replace the owner.
  memheap_updatestats(*entry.heap, block, Usage::Released);
  link_kept(block, nullptr);
  if (entry.last) link_kept(*entry.last, &block);
  if (!entry.first) entry.first = &block;
  entry.last = &block;
  entry.queued_bytes += block.forw_offset;
  ++entry.count;
}

bool is_due_for_verification(uaf_quarantine_entry& entry, const uaf_config& config) {
  // The count moves only when a trigger length is set. A qtrilen of 3 makes the third block due,
  // then the sixth.
  if (config.qtrilen == 0 || ++entry.trigger_count < config.qtrilen) return false;
  entry.trigger_count = 0;
  return true;
}

// Whether it holds at least `times` what one of its limits allows.
bool is_full(const uaf_quarantine_entry& entry, const uaf_config& config, uint32_t times = 1) {
  // Dividing the totals, rather than multiplying the limits, cannot overflow. A limit of 0 means
  // that this measure is not limited.
  return (config.qlenlim != 0 && entry.count / times >= config.qlenlim) ||
         (config.qsizelim != 0 && entry.queued_bytes / times >= config.qsizelim);
}

// Only the monitor releases blocks. Without one, or while the freeing threads keep it from running,
// the quarantine would grow without end.
bool has_room(const uaf_quarantine_entry& entry, const uaf_config& config) {
  // With a qlenlim of 10, release is asked for from ten kept blocks on, but further blocks are
  // refused only once forty are held.
  constexpr uint32_t kMaxOverfill = 4;
  return entry.running && !is_full(entry, config, kMaxOverfill);
}

// Takes the oldest block.
void uaf_remove_single(uaf_quarantine_entry& entry, Block* block) {
  if (!block) uaf_raise_exception(UafError::NoBlock);
  // Checked while the block is still linked, since the report walks the list from `first`.
  uaf_poison_trap_check(entry, block);
  // The link lives in the owner word, so it has to be read before that is cleared below.
  entry.first = next_kept(*block);
  if (!entry.first) entry.last = nullptr;
  entry.queued_bytes -= block->forw_offset;
  --entry.count;

  block->owner = {};
  // The free would otherwise offer the block to the quarantine again. The old value is put back
  // afterwards, so that a pause asked for by someone else survives.
  const bool was_paused = std::exchange(entry.paused, true);
  mem_free(entry.heap, block->data());
  entry.paused = was_paused;
}

}  // namespace

uint32_t uaf_get_max_heap_cnt() { return uaf_quarantine_htable.size(); }

uint32_t uaf_get_heap_id_port(const mem_heap_type* heap) {
  if (!heap) uaf_raise_exception(UafError::NoHeap);
  if (!heap->debug.quarantined()) uaf_raise_exception(UafError::NotRegistered);
  // Bit 0 is not part of the index: a uaf_index of 7 names entry 3.
  return heap->debug.uaf_index >> 1;
}

uint32_t uaf_find_heap_largest_block_port(mem_heap_type* heap) {
  if (!heap) uaf_raise_exception(UafError::NoHeap);
  // uaf_remove_node_from_quarantine calls this with the lock already held, so one thread must be
  // able to take it twice.
  HeapLock lock(*heap);
  return findLargestBlockSize(*heap);
}

int uaf_add_heap(mem_heap_type* heap) {
  if (!heap) return 0;
  // Looked up without the ownership test, as the entry is not this heap's yet. Building it anew
  // also resets the list and its counters.
  uaf_quarantine_entry& entry = *new (&entry_named_by(heap)) uaf_quarantine_entry{.heap = heap};
  uaf_monitor_thread_init(entry);
  // Also returned when no monitor could be started. The entry then stays not running, and has_room
  // turns every block away.
  return 1;
}

uint32_t uaf_remove_heap(mem_heap_type* heap) {
  uaf_quarantine_entry& entry = entry_of(heap);
  // Joins the monitor before the mutex is taken: its passes need that mutex, so joining while
  // holding it could wait forever.
  stop_monitor(entry);
  {
    ScopedLock pass(entry.mutex);
    HeapLock lock(*heap);
    if (entry.first) uaf_fast_dispose_quarantine(entry, entry.first, entry.last);
  }
  new (&entry) uaf_quarantine_entry{};
  // Still works after the entry was wiped, because the index comes from the heap's settings.
  return uaf_get_heap_id_port(heap);
}

void uaf_pause_quarantine(mem_heap_type* heap) { set_paused(heap, true); }
void uaf_resume_quarantine(mem_heap_type* heap) { set_paused(heap, false); }

int uaf_try_add_node(mem_heap_type* heap) { return !entry_of(heap).paused; }

int uaf_add_node_to_quarantine(mem_heap_type* heap, Block* block) {
  uaf_quarantine_entry& entry = entry_of(heap);
  const uaf_config& config = heap->debug.uaf;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH,
            "%s %d qtrilen %lu, qsizelim: %lu, blkszmax: %lu, blkszmin: %lu, qlenlim: %lu, "
            "qtritime: %lu",
            __func__, __LINE__, config.qtrilen, config.qsizelim, config.blkszmax, config.blkszmin,
            config.qlenlim, config.qtritime);
  if (!block) uaf_raise_exception(UafError::NoBlock);
  // Decided before anything is written, so a refused block goes back unaltered.
  if (!has_room(entry, config) || !has_size_to_keep(*heap, block->forw_offset)) return kNotKept;

  // No bytes are poisoned: the contents stay, for whoever reads a dump.
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "%s %d size: %lu offset %lu ", "uaf_poison_memory", __LINE__, 0,
            kCoveredOffset);
  // Sealing comes before linking, since a listed block without its checksum would be reported as
  // changed. Both writes lie outside the checksummed bytes.
  seal_contents(*block);
  append(entry, *block);

  if (is_due_for_verification(entry, config)) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW,
              "%s %d Signalling the UAF Monitor thread to verify node from the list", __func__,
              __LINE__);
    kavo_signal_set(&entry.signal, kVerifyRequest);
  }
  // Tested after the append, so the block that reaches the limit triggers the request. A request
  // still pending is not repeated.
  if (is_full(entry, config) && !(kavo_signal_get(&entry.signal) & kReleaseRequest)) {
    RAVIX_LOG(ZAL_LOG_HIGH, "%s %d Signalling the UAF Monitor thread to remove node from the list",
              __func__, __LINE__);
    // Makes a verification under way stop before its next block and give up the mutex that the
    // release needs.
    entry.release_pending = true;
    kavo_signal_set(&entry.signal, kReleaseRequest);
  }
  return kKept;
}

void uaf_fast_dispose_quarantine(uaf_quarantine_entry& entry, const Block* first,
                                 const Block* last) {
  // Blocks leave only at the head, so the range has to begin there.
  if (!first || !last || first != entry.first) uaf_raise_exception(UafError::BrokenList);
  // The end is read before `last` is itself freed. For a list A, B, C with `last` at B, the end is
  // C, and the loop frees A and B.
  for (const Block* end = next_kept(*last); entry.first != end;) {
    uaf_remove_single(entry, entry.first);
  }
}

UafRelease uaf_remove_node_from_quarantine(mem_heap_type* heap, uint32_t size) {
  uaf_quarantine_entry& entry = entry_of(heap);
  ScopedLock pass(entry.mutex);
  HeapLock lock(*heap);
  if (!entry.first && entry.last) uaf_raise_exception(UafError::BrokenList);
  if (!entry.first) return UafRelease::NothingKept;
  // Measured again after each release, so no more blocks go than needed. Done does not promise the
  // size: the loop also ends when the list runs empty.
  while (entry.first && uaf_find_heap_largest_block_port(heap) < size) {
    uaf_remove_single(entry, entry.first);
  }
  return UafRelease::Done;
}

}  // namespace ravix::hprt
