// Reading and hashing a module's segments on the worker pool, one job for each.
#pragma once

#include <array>

#include "map/segment_job.h"

namespace ravix {

class StreamedSegments {
 public:
  static bool offered_by(const rtld_vtbl& table);

  StreamedSegments(const ModuleFile& file, sigverify_ctx* verification)
      : file_(file), verification_(verification), pool_(file.table()) {}

  struct Segment {
    uint32_t index;  // of its program header
    const seg_info& info;
    uint32_t write_address;
    seg_perf& times;
  };
  [[nodiscard]] int post(const Segment& segment);
  // Waits for every job that was posted, and fails if any did. Call it on every path.
  [[nodiscard]] int finish();

 private:
  int collect();

  const ModuleFile& file_;
  sigverify_ctx* verification_;
  PoolWaiter pool_;
  std::array<mt_seg_job, kMaxProgramHeaders> jobs_;
  int posted_ = 0;
  bool post_failed_ = false;
};

}  // namespace ravix
