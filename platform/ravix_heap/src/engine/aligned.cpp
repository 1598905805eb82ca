// Aligned allocation: a padded block is allocated, and the padding is given back.
#include <algorithm>
#include <bit>

#include "engine/carving.h"
#include "engine/checks.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/statistics.h"

namespace ravix::hprt {
namespace {

// How far into the padded block's data the aligned data begins. There is always room for a header
// before it, and for another behind the aligned block.
uint32_t lead_of(void* data, uint32_t alignment) {
  const uint32_t gap = align_up(dsp_address(data), alignment) - dsp_address(data);
  return gap > kMinChunkSize ? gap : gap + alignment;
}

// A whole block is not carved, so the way back to its start is left below the aligned pointer.
void* point_into(const mem_heap_type& heap, Block& block, uint32_t lead) {
  void* aligned = block.at<void>(kMinChunkSize + lead);
  AlignedPointerRecord& record = *AlignedPointerRecord::below(aligned);
  record = {0, block.section_index, AlignedPointerRecord::kMarker, block.data()};
  record.check = heap.magic_num_aligned ^ record.digest();
  return aligned;
}

void* carve(mem_heap_type& heap, Block& head, uint32_t lead, Demand demand,
            const FrameRecord& frame) {
  memheap_updatestats(heap, head, Usage::Released);
  heap.used_bytes -= head.used_size();

  Block& block = split_used(heap, head, lead);
  Block& tail = split_used(heap, block, demand.block_size);
  head.set_used_size(lead - kMinChunkSize);
  head.owner = {};
  block.set_used_size(demand.used_size);
  heap.used_bytes += head.used_size() + block.used_size() + tail.used_size();
  for (Block* piece : {&head, &block, &tail}) seal_used(heap, *piece);

  clear_trailer(block);
  memheap_updatestats(heap, block, Usage::Allocated);
  record_caller(heap, block, frame);
  // The program never saw the padding, so neither the quarantine nor the object cache wants it.
  const uint32_t caller = entry_caller(frame);
  return_to_bins(heap, head, caller);
  return_to_bins(heap, tail, caller);
  return block.data();
}

}  // namespace

void* mem_memalign(mem_heap_type* heap, uint32_t alignment, uint32_t size) {
  if (!expect_running(heap) || size == 0 || !std::has_single_bit(alignment)) return nullptr;
  alignment = std::max(alignment, kMinChunkSize);

  HeapLock lock(*heap);
  const std::optional<Demand> demand = demand_of(*heap, size);
  if (!demand) return nullptr;
  const uint64_t padded_size = kMinChunkSize + 2 * uint64_t{alignment} + demand->block_size;
  if (!fits_u32(padded_size)) return nullptr;
  void* data = allocate(*heap, static_cast<uint32_t>(padded_size), HPRT_THIS_FRAME());
  if (!data) return nullptr;

  Block& padded = *Block::of(data);
  const uint32_t lead = lead_of(data, alignment);
  if (heap->section_of(padded).whole_block) return point_into(*heap, padded, lead);
  return carve(*heap, padded, lead, *demand, HPRT_THIS_FRAME());
}

}  // namespace ravix::hprt
