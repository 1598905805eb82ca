#include "diagnostics/reports.h"

#include <algorithm>
#include <span>

#include "diagnostics/block_record.h"
#include "diagnostics/report_file.h"
#include "engine/walk.h"

namespace ravix::hprt {
namespace {

constexpr char kLeakPrefix[] = "hprt_leak_block_info_";
constexpr uint32_t kRecordsPerPass = 1000;
constexpr uint32_t kBeforeUnload = 0;

// Which blocks a report lists: all, or the live ones of a marker that code in a range allocated.
struct Selection {
  bool all_blocks = false;
  uint16_t instance = 0;
  AddressRange callers;

  [[nodiscard]] bool takes(const Block& header, const BlockDescription& block) const {
    if (all_blocks) return true;
    if (!header.is_live() || header.owner.marker < instance) return false;
    for (uint32_t slot = 0; slot < block.known_callers; ++slot) {
      const uint32_t caller = block.record.callers[slot];
      if (callers.start <= caller && caller <= callers.end) return true;
    }
    return false;
  }
};

// One walk over a locked heap, taken a bufferful of records at a time.
class BlockWalk {
 public:
  BlockWalk(mem_heap_type& heap, Selection selection) : heap_(heap), selection_(selection) {
    mem_heap_block_iterator_init(&iterator_, &heap);
  }

  [[nodiscard]] bool done() const { return done_; }

  // Gives the part of the buffer that it has filled.
  std::span<hprt_block_record> hprt_get_block_details(std::span<hprt_block_record> buffer) {
    size_t count = 0;
    while (count < buffer.size()) {
      Block header;
      done_ = !mem_heap_block_iterator_next(&iterator_, &header, true);
      if (done_) break;
      // The iterator stands on the last block of a free run, and the header spans all of it.
      const Block* first = iterator_.mBlock->end() - header.forw_offset / kMinChunkSize;
      const BlockDescription block = describe_block(heap_, first, header, index_++);
      if (selection_.takes(header, block)) buffer[count++] = block.record;
    }
    return buffer.first(count);
  }

 private:
  mem_heap_type& heap_;
  Selection selection_;
  mem_heap_block_iterator iterator_;
  uint32_t index_ = 0;
  bool done_ = false;
};

// The heap stands still until the last record is written.
int append_records(mem_heap_type& heap, ReportFile& file, Selection selection, uint64_t& total) {
  HeapLock lock(heap);
  const uint32_t capacity = std::min(heap.total_blocks + 1, kRecordsPerPass);
  const auto buffer = rpc_make_array<hprt_block_record>(capacity);
  if (!buffer) return kReportNoMemory;

  for (BlockWalk walk(heap, selection); !walk.done();) {
    const std::span records = walk.hprt_get_block_details({buffer.get(), capacity});
    if (!file.append(records.data(), records.size_bytes())) return kReportNotWritten;
    total += records.size();
  }
  return kReportWritten;
}

int hprt_log_used_blocks_info(mem_heap_type& heap, ReportFile& file, uint16_t instance,
                              AddressRange callers = {}) {
  uint64_t total = 0;
  const int result = append_records(heap, file, {.instance = instance, .callers = callers}, total);
  if (result != kReportWritten) return result;

  if (instance > kFirstMarker && debug_settings(heap).leak_mode == LeakMode::WholeProcess) {
    REPORT_LOG("PLK: %llu free block for instance: %d logged to %s", total, instance, file.path());
  } else {
    REPORT_LOG("PLK: %llu free block logged to %s", total, file.path());
  }
  return kReportWritten;
}

void begin_unload_report(mem_heap_type& heap, ReportFile& file, const char* library,
                         uint32_t* start, uint32_t* end) {
  const std::optional<AddressRange> range = hprt_log_plk_header(heap, file, library);
  if (range && start && end) {
    *start = range->start;
    *end = range->end;
  }
  HeapLock lock(heap);
  ++heap.debug.module_unloads;
}

// Every address counts as the module's when its own are not known.
AddressRange range_or_all(const uint32_t* start, const uint32_t* end) {
  return start && end && *start != 0 && *end != 0 ? AddressRange{*start, *end} : AddressRange{};
}

}  // namespace

int hprt_get_leaked_blocks(mem_heap_type* heap, uint32_t phase, const char* library,
                           uint32_t* start, uint32_t* end, uint32_t* number) {
  if (!expect(heap, "heap_ptr") || !expect(library, "libname")) return kReportNotWritten;
  const DebugSettings debug = debug_settings(*heap);
  if (debug.leak_mode == LeakMode::Off) return kReportNotWritten;
  const bool per_module = debug.leak_mode == LeakMode::PerModule;

  if (phase == kBeforeUnload) *number = debug.module_unloads;
  ReportFile file =
      hprt_get_plk_outfile({kLeakPrefix, per_module ? nullptr : kProcessSuffix, *number, library});
  if (!file) return kReportNotWritten;
  if (phase == kBeforeUnload) {
    begin_unload_report(*heap, file, library, start, end);
    return kReportWritten;
  }

  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "PLK: filename : %s", file.path());
  // The whole process's records come when it exits.
  if (!per_module) return kReportWritten;
  file.begin_records();
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "PLK: write Blockinfo to : %s", file.path());
  return hprt_log_used_blocks_info(*heap, file, 0, range_or_all(start, end));
}

int hprt_get_leaked_blocks_of_instance(mem_heap_type* heap, uint16_t instance) {
  if (!expect(heap, "heap_ptr")) return kReportNotWritten;
  const bool at_exit = instance == kFirstMarker;
  if (at_exit && debug_settings(*heap).leak_mode != LeakMode::WholeProcess) {
    return kReportNotWritten;
  }
  ReportFile file = hprt_get_plk_outfile(at_exit ? ReportName{kLeakPrefix, kProcessSuffix}
                                                 : ReportName{kLeakPrefix, "_marker", instance});
  if (!file) return kReportNotWritten;

  if (!at_exit || hprt_is_file_empty(file.path()) == 1) hprt_log_plk_header(*heap, file);
  file.begin_records();
  const bool written = hprt_log_used_blocks_info(*heap, file, instance) == kReportWritten;
  return written ? kReportWritten : kReportNotWritten;
}

int hprt_get_all_blocks(mem_heap_type* heap) {
  if (!expect(heap, "heap_ptr")) return kReportNotWritten;
  ReportFile file = hprt_get_plk_outfile({"hprt_block_info_", "_all_blocks", mem_heap_peak(*heap)});
  if (!file) return kReportNotWritten;

  hprt_log_plk_header(*heap, file);
  file.begin_records();
  uint64_t total = 0;
  const int result = append_records(*heap, file, {.all_blocks = true}, total);
  if (result == kReportWritten) REPORT_LOG("PLK: block info logged to %s", file.path());
  return result;
}

}  // namespace ravix::hprt
