/*
 * Reads one segment into memory and hashes it there, using a second pool job for the reading when
 * the segment is large enough. mt_verify_seg opens a semaphore, runs a SegmentHasher and leaves
 * the outcome in the job. The reader stores its progress and then raises the semaphore; the hasher
 * wakes, hashes the bytes that are new, and collects the reader before the result is passed on. A
 * failed read travels through the progress value, not through the hasher's result, so both must be
 * checked.
 */
#include "map/segment_job.h"

#include "base/error.h"
#include "base/scope_exit.h"
#include "diagnostics.h"

namespace ravix {
namespace {

// A smaller segment is not worth a second job.
constexpr uint32_t kChunkSize = 16 * kKiB;

// A module's readers share one descriptor, whose position must not move between seek and read.
constinit Mutex mt_read_mutex;

int read_segment(const SegmentReader& reader) {
  const ModuleFile& file = *reader.file;
  // One lock serves the readers of all modules, so streamed reads run one at a time. Hashing takes
  // place outside it.
  ScopedLock lock(mt_read_mutex);
  RTLD_DETAIL("seeking: %d at offset:%d\n", file.fd(), reader.offset);
  if (!file.seek(reader.offset)) return RTLD_FAIL("lseek failed (0x%X B)", reader.offset);
  // An empty segment is still a success: its progress becomes 0, which equals its size.
  if (reader.size == 0) return 0;

  const Stopwatch watch;
  RTLD_DETAIL("Going to read %d bytes at local offset:%d\n", reader.size, 0);
  RAVIX_TRY(file.read(dsp_pointer(reader.write_address), reader.size));
  reader.times->read = watch.elapsed();
  return 0;
}

void mt_read_seg(void* context) {
  auto& reader = *static_cast<SegmentReader*>(context);
  RTLD_DETAIL("---> mt_read_seg ,work_block: %p\n", &reader);
  const bool failed = read_segment(reader) != 0;
  if (failed) RTLD_LOG(ZAL_LOG_ERROR, "Error: seek or read failed  on fd: %d", reader.file->fd());
  // The progress must be stored before the semaphore is raised, or the hasher could wake and find
  // the old value. The semaphore is raised after a failure too, since the hasher would otherwise
  // wait for ever.
  reader.progress = failed ? SegmentReader::kFailed : reader.size;
  reader.file->table().sem_up(reader.semaphore);
}

class SegmentHasher {
 public:
  explicit SegmentHasher(mt_seg_job& job)
      : job_(job), reader_(job.reader), table_(job.reader.file->table()) {}

  int run() {
    stream_ = rtld_make_array<uint8_t>(kVerifyStreamSize);
    if (!stream_) return RTLD_FAIL("failed to alloc %d bytes", kVerifyStreamSize);
    if (table_.stream_hash.init(job_.verification, job_.index, stream()) != 0)
      return RTLD_FAIL("segment: %d hash stream init failed", job_.index);
    // A segment of 16383 bytes is read within this job, one of 16384 bytes by a second job. If
    // either way fails, the stream is not finalized.
    RAVIX_TRY(reader_.size < kChunkSize ? read_then_hash() : hash_beside_reader());

    const int result = table_.stream_hash.finalize(stream());
    if (result != 0) RTLD_FAIL("Streaming Hash Finalize error");
    return result;
  }

 private:
  sigverify_stream* stream() { return reinterpret_cast<sigverify_stream*>(stream_.get()); }

  bool hash(uint32_t from, uint32_t size) {
    const Stopwatch watch;
    const void* bytes = dsp_pointer(reader_.write_address + from);
    const int result = table_.stream_hash.update(stream(), bytes, size);
    reader_.times->hash += watch.elapsed();
    return result == 0;
  }

  int read_then_hash() {
    // Called directly, not posted, so there is nothing to collect. A failed read does not stop the
    // hash below; the job still fails, because succeeded() looks at the progress.
    mt_read_seg(&reader_);
    RTLD_DETAIL("Solo mode bytes_to_stream: %d", reader_.size);
    return hash(0, reader_.size) ? 0
                                 : RTLD_FAIL("Error streaming to hash :%d bytes ", reader_.size);
  }

  // The reader is collected whatever becomes of the hash, since it uses the semaphore.
  int hash_beside_reader() {
    PoolWaiter pool(table_);
    if (pool.post(mt_read_seg, &reader_) != 0)
      return RTLD_FAIL("posting job to worker thread failed");
    // The result is held back until the reader has been collected. If collecting fails, that error
    // is returned instead.
    const int result = follow_reader();
    RTLD_DETAIL("total read is: %d", reader_.progress.load());
    RAVIX_TRY(collect_reader());
    return result;
  }

  int follow_reader() {
    for (uint32_t hashed = 0; hashed < reader_.size;) {
      table_.sem_down(reader_.semaphore);
      // Loaded once, so that the test for failure and the subtraction work on the same value. A 40
      // KiB segment wakes this loop once with 40960, all of it fresh, and the loop ends.
      const uint32_t progress = reader_.progress;
      if (progress == SegmentReader::kFailed) break;
      const uint32_t fresh = progress - hashed;
      RTLD_DETAIL("bytes_to_stream: %d", fresh);
      if (fresh > 0 && !hash(hashed, fresh))
        return RTLD_FAIL("Error streaming to hash  %d bytes ", fresh);
      hashed = progress;
      RTLD_DETAIL("total_hashed: %d", hashed);
    }
    return 0;
  }

  int collect_reader() {
    // The pool identifies the job by this address, so it must be the one given to post.
    void* const context = &reader_;
    for (int done = 0, completed = 0; !done;) {
      RTLD_DETAIL("collecting read thread for seg [%d]: ", job_.index);
      if (table_.collect(&context, &done, 1, &completed) != 0)
        return RTLD_FAIL("Collecting read thread failed");
      RTLD_DETAIL("collected [#%d]: ", job_.index);
    }
    return 0;
  }

  mt_seg_job& job_;
  SegmentReader& reader_;
  const rtld_vtbl& table_;
  RtldPtr<uint8_t[]> stream_;
};

int verify_segment(mt_seg_job& job) {
  SegmentReader& reader = job.reader;
  const rtld_vtbl& table = reader.file->table();
  if (table.sem_init(&reader.semaphore) != 0)
    return RTLD_FAIL("segment: %d semaphore init failed", job.index);
  // Registered only once the semaphore exists. It runs after run() has returned, as the reader may
  // raise the semaphore until it is collected.
  const ScopeExit close_semaphore([&] {
    RTLD_DETAIL("destroying sem");
    table.sem_close(&reader.semaphore);
    RTLD_DETAIL("destroyed");
  });

  RTLD_DETAIL("---> mt_verify_seg: mt_read_seg=:%p offset:%d filesz:%d", &reader, reader.offset,
              reader.size);
  RTLD_DETAIL(" chunks:%d chunksize:%d\n", reader.size / kChunkSize + 1, kChunkSize);
  RTLD_DETAIL("verify streaming mode [%p - %p] (0x%llX B)", reader.write_address,
              reader.write_address + reader.size - 1, uint64_t{reader.size});
  return SegmentHasher(job).run();
}

}  // namespace

void mt_verify_seg(void* context) {
  auto& job = *static_cast<mt_seg_job*>(context);
  // The result starts at -1, so a job that never got here counts as failed.
  job.result = verify_segment(job);
  if (job.result != 0) RTLD_LOG(ZAL_LOG_ERROR, "Error: pared thread failed: segnum %d", job.index);
}

}  // namespace ravix
