/*
 * Resolves a packet's buffer references to addresses, applies their reference operations as one
 * batch and maintains the data cache for them. The two ends of a queue share one path and differ
 * only in a small table of flags, operations and error codes. The batch goes to ravix_buffer_refs,
 * which calls back with the place of a buffer and again to have the batch accepted, and the cache
 * work happens in that second callback. The callbacks find the packet through members, so an
 * object handles one packet at a time and its user must serialize the calls.
 */
#include "buffer_references.h"

#include "check.h"
#include "data_cache.h"

namespace ravix::queues {
namespace {

// From here on, flushing everything is quicker than going line by line.
constexpr uint64_t kWholeCacheThreshold = kMiB;

}  // namespace

int BufferReferences::send(std::span<const dspqueue_buffer> buffers, LetGo& let_go) {
  // What the PD writes lends the buffer to the application, or gives back what it had received.
  return process(buffers,
                 {DSPQUEUE_BUFFER_FLAG_CLEAN_SENDER, DSPQUEUE_BUFFER_FLAG_INVALIDATE_SENDER,
                  OMN_ERR_BADPARM, BufferRef::Lend, BufferRef::Drop},
                 let_go);
}

int BufferReferences::receive(std::span<dspqueue_buffer> buffers, LetGo& let_go) {
  // The buffers are filled in only after the whole batch has succeeded, so a failure leaves them
  // as they were copied from the packet.
  RAVIX_TRY(
      process(buffers,
              {DSPQUEUE_BUFFER_FLAG_CLEAN_RECIPIENT, DSPQUEUE_BUFFER_FLAG_INVALIDATE_RECIPIENT,
               OMN_ERR_BADSTATE, BufferRef::Take, BufferRef::Return},
              let_go));
  constexpr uint64_t kHighHalf = ~uint64_t{UINT32_MAX};
  for (size_t index = 0; index < buffers.size(); ++index) {
    // An address has 32 bits and replaces only the low half of ptr. A ptr of 0x1234567800000000
    // with the address 0x00401000 becomes 0x1234567800401000.
    buffers[index].ptr = (buffers[index].ptr & kHighHalf) | resolved_[index].address;
    buffers[index].size = resolved_[index].size;
  }
  return OMN_SUCCESS;
}

int BufferReferences::process(std::span<const dspqueue_buffer> buffers, const Side& side,
                              LetGo& let_go) {
  if (buffers.empty()) return OMN_SUCCESS;
  constexpr uint32_t kRefAndDeref = DSPQUEUE_BUFFER_FLAG_REF | DSPQUEUE_BUFFER_FLAG_DEREF;
  for (size_t index = 0; index < buffers.size(); ++index) {
    const uint32_t flags = buffers[index].flags;
    // This loop ends before ravix_buffer_refs is called, so a packet with contradictory flags is
    // turned down with no reference touched.
    QUEUE_CHECK((flags & kRefAndDeref) != kRefAndDeref, OMN_ERR_BADPARM);
    const BufferRef operation = flags & DSPQUEUE_BUFFER_FLAG_REF     ? side.ref
                                : flags & DSPQUEUE_BUFFER_FLAG_DEREF ? side.deref
                                                                     : BufferRef::Query;
    uses_[index] = {static_cast<int>(buffers[index].fd), operation, {}};
  }

  buffers_ = buffers;
  // The pointer refers to the caller's temporary, which lives until process returns. Only the
  // callbacks made during the call below may follow it.
  side_ = &side;
  streams_ = {};
  refused_ = false;
  size_t at = 0;
  const BufferUseCheck checks{
      [](void* self, size_t index, const BufferPlace& place) {
        return static_cast<BufferReferences*>(self)->check(index, place);
      },
      [](void* self) { return static_cast<BufferReferences*>(self)->accept(); }, this};
  const int code = ravix_buffer_refs({uses_.data(), buffers.size()}, &checks, at);
  // A failure that check or accept caused has already been logged there, and refused_ keeps it
  // from being logged twice.
  if (code == OMN_ERR_NOMAPPING && !refused_) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Buffer FD %d in queue message not known", uses_[at].fd);
    return code;
  }
  if (!refused_) QUEUE_CHECK(code == OMN_SUCCESS, code);
  if (code) return code;

  // Reached only when the whole batch took effect, so a failed packet adds nothing to let_go.
  for (const BufferUse& use : std::span(uses_).first(buffers.size())) {
    if (use.operation == side.deref) let_go.dropped_[let_go.count_++] = use.fd;
  }
  return OMN_SUCCESS;
}

int BufferReferences::check(size_t index, const BufferPlace& place) {
  // Set first and cleared only at the end, because the checks between return straight from the
  // function.
  refused_ = true;
  const dspqueue_buffer& buffer = buffers_[index];
  resolved_[index] = {place.address + buffer.offset, buffer.size ? buffer.size : place.length};
  // The sum needs 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010, which is refused,
  // where 32 bits would wrap to 0x10 and pass.
  const uint64_t bend = uint64_t{buffer.offset} + buffer.size;
  // A size of 0 stands for the whole mapping, so it goes only with offset 0.
  QUEUE_CHECK(buffer.size != 0 || buffer.offset == 0, side_->out_of_bounds);
  QUEUE_CHECK(bend <= place.length, side_->out_of_bounds);
  mark_stream(place.stream_id);
  refused_ = false;
  return OMN_SUCCESS;
}

// The cache is kept while every mapping that the packet names is sure to stay.
int BufferReferences::accept() {
  refused_ = true;
  RAVIX_TRY(maintain_cache());
  refused_ = false;
  return OMN_SUCCESS;
}

void BufferReferences::mark_stream(uint32_t stream_id) {
  // The ID indexes streams_, so one that is out of range is counted as stream 0.
  if (stream_id >= kStreamIdCount) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Invalid SID %d detected, flush entire cache\n", stream_id);
    stream_id = 0;
  }
  streams_[stream_id] = true;
}

int BufferReferences::maintain_cache() const {
  const Side& side = *side_;
  uint64_t total = 0;
  for (size_t index = 0; index < buffers_.size(); ++index) {
    if (buffers_[index].flags & (side.clean | side.invalidate)) total += resolved_[index].size;
  }
  if (total == 0) return OMN_SUCCESS;
  // Only buffers with a cache flag count towards the threshold: two such buffers of 512 KiB reach
  // it, while a 2 MiB buffer without flags adds nothing.
  if (total >= kWholeCacheThreshold) return ravix_mem_sid_pool_flush_all(&streams_);

  for (size_t index = 0; index < buffers_.size(); ++index) {
    const Resolved& buffer = resolved_[index];
    const uint32_t flags = buffers_[index].flags;
    const bool clean = flags & side.clean;
    const bool invalidate = flags & side.invalidate;
    if (!clean && !invalidate) continue;
    QUEUE_CHECK(buffer.address != 0 && buffer.size != 0, OMN_ERR_BADPARM);
    const uint32_t one = clean ? KAVO_CACHE_CLEAN : KAVO_CACHE_INVALIDATE;
    DataCache::maintain(buffer.address, buffer.size, clean && invalidate ? KAVO_CACHE_FLUSH : one);
  }
  return OMN_SUCCESS;
}

}  // namespace ravix::queues
