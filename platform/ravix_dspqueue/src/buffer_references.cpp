#include "buffer_references.h"

#include "base/scope_exit.h"
#include "check.h"
#include "data_cache.h"

namespace ravix::queues {
namespace {

// From here on, flushing everything is quicker than going line by line.
constexpr uint64_t kWholeCacheThreshold = kMiB;

BufferRef inverse_of(BufferRef operation) {
  switch (operation) {
    case BufferRef::Take:
      return BufferRef::Drop;
    case BufferRef::Drop:
      return BufferRef::Take;
    case BufferRef::Lend:
      return BufferRef::Return;
    case BufferRef::Return:
      return BufferRef::Lend;
    default:
      return BufferRef::Query;
  }
}

}  // namespace

int BufferReferences::send(std::span<const dspqueue_buffer> buffers) {
  // What the PD writes lends the buffer to the application, or gives back what it had received.
  return process(buffers,
                 {DSPQUEUE_BUFFER_FLAG_CLEAN_SENDER, DSPQUEUE_BUFFER_FLAG_INVALIDATE_SENDER,
                  OMN_ERR_BADPARM, BufferRef::Lend, BufferRef::Drop});
}

int BufferReferences::receive(std::span<dspqueue_buffer> buffers) {
  RAVIX_TRY(process(
      buffers, {DSPQUEUE_BUFFER_FLAG_CLEAN_RECIPIENT, DSPQUEUE_BUFFER_FLAG_INVALIDATE_RECIPIENT,
                OMN_ERR_BADSTATE, BufferRef::Take, BufferRef::Return}));
  constexpr uint64_t kHighHalf = ~uint64_t{UINT32_MAX};
  for (size_t index = 0; index < buffers.size(); ++index) {
    buffers[index].ptr = (buffers[index].ptr & kHighHalf) | resolved_[index].address;
    buffers[index].size = resolved_[index].size;
  }
  return OMN_SUCCESS;
}

int BufferReferences::process(std::span<const dspqueue_buffer> buffers, const Side& side) {
  if (buffers.empty()) return OMN_SUCCESS;
  count_ = 0;
  streams_ = {};
  ScopeExit roll_back([this] { undo(); });
  for (const dspqueue_buffer& buffer : buffers) RAVIX_TRY(resolve(buffer, side));
  RAVIX_TRY(maintain_cache(side));
  roll_back.dismiss();
  return OMN_SUCCESS;
}

int BufferReferences::resolve(dspqueue_buffer buffer, const Side& side) {
  constexpr uint32_t kRefAndDeref = DSPQUEUE_BUFFER_FLAG_REF | DSPQUEUE_BUFFER_FLAG_DEREF;
  QUEUE_CHECK((buffer.flags & kRefAndDeref) != kRefAndDeref, OMN_ERR_BADPARM);

  const int fd = static_cast<int>(buffer.fd);
  const BufferRef operation = buffer.flags & DSPQUEUE_BUFFER_FLAG_REF     ? side.ref
                              : buffer.flags & DSPQUEUE_BUFFER_FLAG_DEREF ? side.deref
                                                                          : BufferRef::Query;
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t stream_id = 0;
  const int code = ravix_buffer_ref(fd, operation, &address, &size, &stream_id);
  if (code == OMN_ERR_NOMAPPING) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Buffer FD %d in queue message not known", fd);
    return code;
  }
  QUEUE_CHECK(code == OMN_SUCCESS, code);
  // Recorded before the bounds are checked: its reference, too, must be undone.
  resolved_[count_++] = {fd, operation, address + buffer.offset, buffer.size ? buffer.size : size,
                         buffer.flags};

  const uint64_t bend = uint64_t{buffer.offset} + buffer.size;
  QUEUE_CHECK(buffer.size != 0 || buffer.offset == 0, side.out_of_bounds);
  QUEUE_CHECK(bend <= size, side.out_of_bounds);
  mark_stream(stream_id);
  return OMN_SUCCESS;
}

void BufferReferences::mark_stream(uint32_t stream_id) {
  if (stream_id >= kStreamIdCount) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Invalid SID %d detected, flush entire cache\n", stream_id);
    stream_id = 0;
  }
  streams_[stream_id] = true;
}

int BufferReferences::maintain_cache(const Side& side) const {
  uint64_t total = 0;
  for (const Resolved& buffer : resolved()) {
    if (buffer.flags & (side.clean | side.invalidate)) total += buffer.size;
  }
  if (total == 0) return OMN_SUCCESS;
  if (total >= kWholeCacheThreshold) return ravix_mem_sid_pool_flush_all(&streams_);

  for (const Resolved& buffer : resolved()) {
    const bool clean = buffer.flags & side.clean;
    const bool invalidate = buffer.flags & side.invalidate;
    if (!clean && !invalidate) continue;
    QUEUE_CHECK(buffer.address != 0 && buffer.size != 0, OMN_ERR_BADPARM);
    const uint32_t one = clean ? KAVO_CACHE_CLEAN : KAVO_CACHE_INVALIDATE;
    DataCache::maintain(buffer.address, buffer.size, clean && invalidate ? KAVO_CACHE_FLUSH : one);
  }
  return OMN_SUCCESS;
}

// Newest first, so that no count passes through a value that it never had.
void BufferReferences::undo() const {
  for (size_t index = count_; index-- > 0;) {
    const Resolved& buffer = resolved_[index];
    if (buffer.operation == BufferRef::Query) continue;
    static_cast<void>(
        ravix_buffer_ref(buffer.fd, inverse_of(buffer.operation), nullptr, nullptr, nullptr));
  }
}

}  // namespace ravix::queues
