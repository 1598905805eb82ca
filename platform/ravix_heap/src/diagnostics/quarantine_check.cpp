// Telling that a kept block has been written to, and ending the PD over it.
#include <algorithm>

#include "base/frames.h"
#include "diagnostics/block_record.h"
#include "diagnostics/quarantine_entry.h"
#include "diagnostics/report_file.h"
#include "kavo/exception.h"
#include "ravix_heap/crc.h"

namespace ravix::hprt {
namespace {

constexpr uint32_t kCrcMask = 0x3fffffff;  // the word's other bits keep what the program stored
// crc_30_step complements its input, so this seed starts the register at zero.
constexpr uint32_t kCrcSeed = 0x3fffffff;
constexpr uint32_t kBitsPerByte = 8;
// 65535 / 8 gives 8191 bytes, whose 65528 bits still fit the uint16_t length of crc_30_step.
constexpr uint32_t kCrcStepBytes = UINT16_MAX / kBitsPerByte;
constexpr uint32_t kMaxCoveredBytes = 0x3fffffff;

// Never released: the first report ends the PD, and another heap's monitor just waits for that.
constinit Mutex report_mutex;

uint32_t& crc_word(Block& block) { return *static_cast<uint32_t*>(block.data()); }

uint32_t crc_of(Block& block) {
  // A length below kCoveredOffset wraps to a value near 2^32, which the next test rejects before
  // any byte is read.
  uint32_t left = block.forw_offset - kCoveredOffset;
  if (left > kMaxCoveredBytes) uaf_raise_exception(UafError::BlockTooLarge);
  if (left == 0) uaf_raise_exception(UafError::BlockEmpty);

  uint32_t crc = kCrcSeed;
  for (const auto* bytes = block.at<uint8_t>(kCoveredOffset); left != 0;) {
    // 10000 covered bytes take two steps, of 8191 and 1809, each continuing from the last result.
    const uint32_t step = std::min(left, kCrcStepBytes);
    crc = crc_30_step(crc, bytes, step * kBitsPerByte);
    bytes += step;
    left -= step;
  }
  return crc;
}

bool has_changed(Block& block) { return (crc_word(block) & kCrcMask) != crc_of(block); }

ReportFile hprt_get_uaf_block_header(mem_heap_type& heap) {
  ReportFile file = hprt_get_plk_outfile({"hprt_uaf_block_info_", kProcessSuffix});
  if (!file) return file;
  hprt_log_plk_header(heap, file);
  file.begin_records();
  REPORT_LOG("PLK: header written to : %s", file.path());
  return file;
}

void hprt_log_uaf_blocks_info(const mem_heap_type& heap, const Block& block, uint32_t index,
                              ReportFile& file) {
  const hprt_block_record record = describe_block(heap, &block, block, index).record;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "PLK: content written");
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "PLK: content written fd : %d", file.descriptor());
  file.append(&record, sizeof record);
}

// Lists every kept block that has changed, and last the one that was found first.
void hprt_get_uaf_blocks(const uaf_quarantine_entry& entry, const Block& culprit) {
  mem_heap_type& heap = *entry.heap;
  ReportFile file = hprt_get_uaf_block_header(heap);
  // Without a file the list is skipped, and the caller still goes on to raise the exception.
  if (!file) return;
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "file_name: %s fd: %d", file.path(), file.descriptor());

  // Keeps new blocks from joining during the walk; the entry's mutex, held by the caller, keeps
  // the others from leaving.
  HeapLock lock(heap);
  uint32_t index = 0;
  for (Block* block = entry.first; block; block = next_kept(*block)) {
    if (block != &culprit && has_changed(*block)) {
      // Only changed blocks take an index. If two others have changed they get 0 and 1, and the
      // culprit gets 2.
      hprt_log_uaf_blocks_info(heap, *block, index++, file);
    }
  }
  hprt_log_uaf_blocks_info(heap, culprit, index, file);
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "close file fd: %d", file.descriptor());
}

}  // namespace

void seal_contents(Block& block) {
  // The checksum has 30 bits, so the top two stay: 0xC0001234 sealed with 0x2ABCDEF0 becomes
  // 0xEABCDEF0. The word lies before the covered bytes, so storing it does not alter the sum.
  crc_word(block) = (crc_word(block) & ~kCrcMask) | crc_of(block);
}

void uaf_poison_trap_check(uaf_quarantine_entry& entry, Block* block) {
  if (!block) uaf_raise_exception(UafError::BadHeader);
  if (!has_changed(*block)) return;

  // Taken before the file is opened, so that only one heap's report is written.
  report_mutex.lock();
  hprt_get_uaf_blocks(entry, *block);
  RAVIX_LOG(ZAL_LOG_FATAL, "UAF_FATAL : \"Use after free detected!!\"x1: 0x%x x2: 0x%x x3: 0x%x",
            block, &entry, block->caller);
  kavo_exception_raise_nonfatal(kAssertionCause);
}

void uaf_raise_exception(UafError code) {
  // Being noinline gives this function its own frame. Its return address is the spot that raised
  // the error, and the next frame's is one call further up.
  FrameWalker frames(__builtin_frame_address(0));
  const uint32_t caller = frames.return_address();
  frames.next();
  RAVIX_LOG(ZAL_LOG_FATAL, "UAF_FATAL : \"err code \"x1: 0x%x x2: 0x%x x3: 0x%x", code, caller,
            frames.return_address());
  kavo_exception_raise_nonfatal(kAssertionCause);
}

}  // namespace ravix::hprt
