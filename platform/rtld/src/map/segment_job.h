// The two pool jobs of one streamed segment: one hashes what the other has read so far.
#pragma once

#include <atomic>

#include "map/module_file.h"
#include "object.h"

namespace ravix {

struct SegmentReader {
  static constexpr uint32_t kFailed = UINT32_MAX;

  const ModuleFile* file = nullptr;
  uint32_t write_address = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  seg_perf* times = nullptr;
  std::atomic<uint32_t> progress = 0;  // bytes read, or kFailed
  kavo_sem_t* semaphore = nullptr;     // posted after each change of the progress
};

struct mt_seg_job {
  uint32_t index = 0;
  sigverify_ctx* verification = nullptr;
  int result = -1;
  // Not the first member: the pool tells the two jobs apart by their contexts' addresses.
  SegmentReader reader;

  [[nodiscard]] bool succeeded() const {
    return result == 0 && reader.progress != SegmentReader::kFailed;
  }
};

// Takes an mt_seg_job. No reader of its making outlives it.
void mt_verify_seg(void* context);

}  // namespace ravix
