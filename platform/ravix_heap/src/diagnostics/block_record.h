// What a report says about one block. docs/heap-reports.md describes it for its readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/heap.h"

namespace ravix::hprt {

inline constexpr uint32_t kMaxReportedCallers = 7;

struct [[gnu::packed]] hprt_block_record {
  uint64_t address;  // of the header
  uint64_t size;
  uint32_t callers[kMaxReportedCallers];
  uint32_t index;
  uint8_t section_index;
  uint8_t flags;
};
static_assert(sizeof(hprt_block_record) == 50 && offsetof(hprt_block_record, callers) == 16 &&
              offsetof(hprt_block_record, index) == 44 && offsetof(hprt_block_record, flags) == 49);

// Whether a call-stack record's check word agrees with its `depth` return addresses.
[[nodiscard]] bool integrity_check_on_callstack_header(uint32_t key, const uint32_t* record,
                                                       uint32_t depth);

struct BlockDescription {
  hprt_block_record record;
  // How many of the record's callers are return addresses. It is 0 for a free block, and for one
  // without a sound call-stack record, whose caller word is then given as it stands.
  uint32_t known_callers;
};

// `header` is the block's own, or a walk's copy of it. The caller holds the heap's lock.
[[nodiscard]] BlockDescription describe_block(const mem_heap_type& heap, const Block* block,
                                              const Block& header, uint32_t index);

}  // namespace ravix::hprt
