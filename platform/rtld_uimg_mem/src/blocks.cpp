/*
 * Hands out blocks of one fixed address range and takes them back, with a record for each block on
 * a free or a used list. An allocation moves a gap's record, or a new one for the gap's front, to
 * the used list; a free puts it back and joins it with its neighbours. The range itself is never
 * read or written. Nothing here locks, so callers must keep their calls apart.
 */
#include "blocks.h"

#include "base/arithmetic.h"
#include "base/heap.h"
#include "base/log.h"

namespace ravix::island {
namespace {

constexpr uint32_t kGranule = 4;

}  // namespace

Blocks::Block* Blocks::make_block(uint32_t address, uint32_t size) {
  auto block = malloc_make<Block>();
  if (!block) return nullptr;
  block->address = address;
  block->size = size;
  return block.release();
}

bool Blocks::start(uint32_t address, uint32_t size) {
  Block* whole = make_block(address, size);
  if (whole)
    free_.push_back(*whole);
  else
    RAVIX_LOG_AT(ZAL_LOG_ERROR, source_, __LINE__, "%s malloc: malloc failed", name_);
  return whole != nullptr;
}

// On equal sizes the first in the list wins, which is the lowest address.
Blocks::Block* Blocks::best_fit(uint64_t size) const {
  Block* best = nullptr;
  for (Block& block : free_) {
    if (block.size >= size && (!best || block.size < best->size)) best = &block;
  }
  return best;
}

uint32_t Blocks::allocate(uint32_t request) {
  if (request == 0) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, source_, __LINE__, "umalloc failed, zero size alloc not supported");
    return 0;
  }
  // Rounding in 64 bits keeps 0xFFFFFFFD from wrapping to 0: it becomes 0x100000000, which no
  // block can hold, and the error line then shows the request itself.
  const uint64_t rounded = align_up<uint64_t>(request, kGranule);
  const uint32_t size = fits_u32(rounded) ? static_cast<uint32_t>(rounded) : request;
  Block* source = best_fit(rounded);
  if (!source) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, source_, __LINE__, "uimg %s heap: failed to alloc %d bytes", name_,
                 size);
    return 0;
  }
  if (!is_aligned(source->address, kGranule)) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, source_, __LINE__, "Unaligned %s malloc 0x%X %d\n", name_,
                 source->address, size);
    return 0;
  }

  // An exact fit needs no new record. Otherwise the gap stays untouched until the new record
  // exists.
  Block* taken = source->size == size ? source : make_block(source->address, size);
  if (!taken) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, source_, __LINE__, "uimg %s heap: malloc of 0x%X bytes failed",
                 name_, sizeof(Block));
    return 0;
  }
  if (taken == source) {
    free_.remove(*source);
  } else {
    // Cutting from the front raises the gap's address but keeps its place in the sorted list.
    source->address += size;
    source->size -= size;
  }
  used_.push_back(*taken);
  return taken->address;
}

void Blocks::free(uint32_t address) {
  Block* block = used_.find_if([&](const Block& used) { return used.address == address; });
  if (!block)
    return RAVIX_LOG_AT(ZAL_LOG_ERROR, source_, __LINE__,
                        "uimg %s heap: invalid ptr %p passed to free", name_, address);

  used_.remove(*block);
  // coalesce compares list neighbours only, so the block must go in before the first higher
  // address.
  if (Block* after = free_.find_if([&](const Block& other) { return other.address > address; }))
    free_.insert_before(*after, *block);
  else
    free_.push_back(*block);
  coalesce();
  log_lists();
}

void Blocks::coalesce() {
  for (Block& block : free_) {
    Block* next = free_.next(block);
    if (!next || block.address + block.size != next->address) continue;
    next->address = block.address;
    next->size += block.size;
    free_.remove(block);
    ::free(&block);
  }
}

void Blocks::log_lists() const {
  log_list(free_, "free");
  log_list(used_, "used");
}

void Blocks::log_list(const List<Block>& list, const char* state) const {
  int index = 0;
  for (const Block& block : list) {
    RAVIX_LOG_AT(ZAL_LOG_RUNTIME_HIGH, source_, __LINE__, "%s: %s #%03d va:0x%06X %05d B",
                 listing_name_, state, index++, block.address, block.size);
  }
}

}  // namespace ravix::island
