/*
 * Hands segments to the worker pool and gathers their results. post() fills the next slot of a
 * fixed array and gives the pool its address, so the object must stay in place until finish() has
 * collected the jobs. Results are looked at only after that wait.
 */
#include "map/stream.h"

#include "base/error.h"
#include "diagnostics.h"

namespace ravix {

// If one of these services is missing, load_segments reads and verifies the segments inline.
bool StreamedSegments::offered_by(const rtld_vtbl& table) {
  return table.stream_hash.init && table.post && table.collect && table.sem_init &&
         table.sem_close && table.sem_down && table.sem_up;
}

int StreamedSegments::post(const Segment& segment) {
  mt_seg_job& job = jobs_[posted_];
  job.index = segment.index;
  job.verification = verification_;
  job.reader.file = &file_;
  job.reader.write_address = segment.write_address;
  job.reader.offset = segment.info.file_offset;
  job.reader.size = static_cast<uint32_t>(segment.info.file_size);
  job.reader.times = &segment.times;

  RTLD_TRACE("stream load 0x%X -> %p (0x%llX B) , path %s, fd %d, perf.segment[%d]: %p ",
             job.reader.offset, segment.info.start, segment.info.file_size, file_.name(),
             file_.fd(), posted_, &segment.times);
  post_failed_ = pool_.post(mt_verify_seg, &job) != 0;
  if (post_failed_) return RTLD_FAIL("par Post streaming request failed for %s", file_.name());
  // Counted only after a successful post, so collect() never waits for a job that the pool did not
  // take.
  ++posted_;
  RTLD_TRACE("Par posted for segment: %d. nthreads:%d On to the next one", segment.index, posted_);
  return 0;
}

int StreamedSegments::collect() {
  std::array<void*, kMaxProgramHeaders> contexts{};
  std::array<int, kMaxProgramHeaders> done{};
  for (int job = 0; job < posted_; ++job) contexts[job] = &jobs_[job];

  RTLD_TRACE("Collecting: nthreads:%d completed:%d", posted_, 0);
  // One call may report only some of the jobs, so it is repeated with the same arrays until the
  // count reaches posted_.
  for (int completed = 0; completed < posted_;) {
    if (file_.table().collect(contexts.data(), done.data(), posted_, &completed) != 0)
      return RTLD_FAIL("Error collecting mt_verify_seg threads");
    RTLD_TRACE("completed:%d", completed);
  }
  RTLD_TRACE("Collected");
  return 0;
}

int StreamedSegments::finish() {
  if (posted_ > 0) RAVIX_TRY(collect());
  if (post_failed_) return RTLD_FAIL("Error posting job to par thread");
  for (int job = 0; job < posted_; ++job) {
    if (!jobs_[job].succeeded())
      return RTLD_FAIL("Segment [%d] failed to read or streamed SigVerify for %s", job,
                       file_.name());
  }
  return 0;
}

}  // namespace ravix
