#include "supply/growth.h"

#include <algorithm>

#include "base/error.h"
#include "base/scope_exit.h"
#include "engine/engine.h"
#include "ravix_heap/pages.h"
#include "supply/collector.h"
#include "supply/loans.h"

namespace ravix::hprt {
namespace {

constexpr uint32_t kMaxGrowthSteps = 255;
constexpr uint32_t kWholeBlockRequest = 16 * kMiB;
// Sections get a mebibyte larger after so many, so that the slots last.
constexpr uint32_t kSectionsPerStep = 16;

// Enough for the header and the rounding, and to land in a bin whose every block is large enough.
uint64_t with_headroom(uint64_t bytes) {
  return bytes + bytes / kBinsPerGroup + (2 * kMinChunkSize - 1);
}

void mem_decreement_malloc_in_progress(mem_heap_type& heap) {
  hprt_heap_update_malloc_in_progress(&heap, false);
}

// The engine asserts when it is given a section too many, so each is preceded by a claim.
bool claim_slot(mem_heap_desc& desc) {
  int32_t claimed = desc.claimed_slots;
  while (claimed < kMaxAddedSections) {
    if (desc.claimed_slots.compare_exchange_weak(claimed, claimed + 1)) return true;
  }
  return false;
}

void fill_slot(mem_heap_desc& desc, uint32_t address, uint32_t size, uint32_t flags) {
  ++desc.added_sections;
  mem_heap_add_section(&desc.engine, dsp_pointer(address), size, flags);
}

// Leaves `section` empty when no queued one fits.
int take_queued_section(mem_heap_desc& desc, uint32_t request, RpcPtr<mem_gc_node>& section) {
  ScopedLock lock(desc.lock);
  mem_gc_node* largest = largest_queued(desc.collector);
  if (!largest || largest->size < request) return OMN_SUCCESS;
  if (!claim_slot(desc)) return OMN_ERR_LIMIT;
  section = dequeue(desc.collector, *largest);
  return OMN_SUCCESS;
}

int mapping_error(const mem_heap_desc& desc, uint32_t request, uint32_t address) {
  const int code = fail(OMN_ERR_MAPFAILED);
  HEAP_LOG("Error 0x%x: %s failed (tidK 0x%x) for heap type: %d id: %d, size: %d (VA 0x%x)\n", code,
           "__grow_heap", kavo_thread_get_id(), desc.heap_type, desc.heap_id, request, address);
  return code;
}

int add_borrowed_section(mem_heap_desc& desc, uint32_t request, uint32_t flags) {
  const std::optional<uint32_t> size = next_section_size(desc, request, desc.added_sections);
  if (!size) return mapping_error(desc, request, 0);
  if (!claim_slot(desc)) return OMN_ERR_LIMIT;
  const uint32_t address = __ravix_sys_mmap2(desc, *size);
  if (mapping_failed(address)) {
    --desc.claimed_slots;
    return mapping_error(desc, request, address);
  }
  fill_slot(desc, address, *size, flags);
  ask_for_map_ahead(desc);
  return OMN_SUCCESS;
}

// False when another thread had the turn, and has finished with it since.
bool take_turn(mem_heap_desc& desc) {
  ScopedLock lock(desc.grow_mutex);
  if (desc.grow_in_progress) {
    kavo_cond_wait(&desc.grow_finished, desc.grow_mutex.native());
    return false;
  }
  desc.grow_in_progress = true;
  return true;
}

void end_turn(mem_heap_desc& desc) {
  ScopedLock lock(desc.grow_mutex);
  desc.grow_in_progress = false;
  kavo_cond_broadcast(&desc.grow_finished);
}

mem_heap_desc& descriptor_of(const mem_heap_type* engine) {
  if (engine == &uHeap.engine) return uHeap;
  return engine == &lHeap.engine ? lHeap : threadStackPool;
}

}  // namespace

Growth::~Growth() {
  if (counted_) mem_decreement_malloc_in_progress(desc_.engine);
}

bool Growth::step() {
  const uint64_t request = with_headroom(bytes_);
  if (!fits_u32(request)) return false;
  const uint32_t flags = (bytes_ >= kWholeBlockRequest ? kSectionWholeBlock : 0) |
                         (counted_ ? 0 : kSectionForAllocation);
  Grown grown = Grown::Nothing;
  if (const int code = __grow_heap(desc_, static_cast<uint32_t>(request), flags, grown)) {
    HEAP_LOG("%s: grow_heap failed with 0x%x (tidK 0x%x)\n", entry_, code, kavo_thread_get_id());
    return false;
  }
  counted_ |= grown == Grown::Added;
  // A busy neighbour can keep a thread waiting for any number of turns, and that is no fault.
  if (grown == Grown::ByAnotherThread || ++steps_ < kMaxGrowthSteps) return true;

  HEAP_LOG("%s: attempts to grow heap maxed out to %d (tidK 0x%x)\n", entry_, kMaxGrowthSteps,
           kavo_thread_get_id());
  stop_unless_exiting();
  return false;
}

int __grow_heap(mem_heap_desc& desc, uint32_t request, uint32_t flags, Grown& grown) {
  grown = Grown::Nothing;
  if (desc.added_sections >= kMaxAddedSections) return OMN_ERR_LIMIT;

  RpcPtr<mem_gc_node> section;
  RAVIX_TRY(take_queued_section(desc, request, section));
  if (section) {
    fill_slot(desc, section->address, section->size, flags);
    ask_for_map_ahead(desc);
    grown = Grown::Added;
  } else if (collector_stopped(desc)) {
    stop_unless_exiting();
  } else if (take_turn(desc)) {
    const ScopeExit turn([&] { end_turn(desc); });
    RAVIX_TRY(add_borrowed_section(desc, request, flags));
    grown = Grown::Added;
  } else {
    grown = Grown::ByAnotherThread;
  }
  return OMN_SUCCESS;
}

int add_given_section(mem_heap_desc& desc, uint32_t address, uint32_t size) {
  if (!claim_slot(desc)) return OMN_ERR_LIMIT;
  fill_slot(desc, address, size, 0);
  return OMN_SUCCESS;
}

std::optional<uint32_t> next_section_size(const mem_heap_desc& desc, uint32_t request,
                                          uint32_t sections) {
  const uint64_t grow_size = desc.grow_size;
  // A module that has chosen a big step gets just that.
  const bool big_step = grow_size > kDefaultGrowSize;
  const uint64_t least = big_step ? kMiB : (sections / kSectionsPerStep + 1) * kMiB;
  const uint64_t size = std::max({grow_size, uint64_t{request}, least});
  if (size > align_down(UINT32_MAX, kMiB)) return std::nullopt;
  return align_up(static_cast<uint32_t>(size), kMiB);
}

void shrink_heap(mem_heap_type* engine, uint32_t start, uint32_t size) {
  mem_heap_desc& desc = descriptor_of(engine);
  --desc.added_sections;
  --desc.claimed_slots;
  if (const int code = add_gc_node(desc, start, size, PageType::HeapSection)) {
    HEAP_LOG("Error 0x%x: %s failed for VA 0x%p, size %u from heap ptr 0x%p", code, __func__, start,
             size, &desc);
  }
}

}  // namespace ravix::hprt
