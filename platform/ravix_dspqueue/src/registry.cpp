/*
 * Keeps the process's table of queues: it maps the shared state block, validates and adds queues,
 * finds them by ID and removes them. The state block has to be registered before the first queue
 * and can be released only after the last, because a queue's counters live in it. A new queue is
 * filled from a single copy of its shared header and enters the table only when everything in it
 * has been accepted. The functions exposed to other files take no lock themselves, so the caller
 * must hold the process's mutex wherever the table is used.
 */
#include "registry.h"

#include <algorithm>

#include "base/scope_exit.h"
#include "check.h"
#include "kavo/system.h"

namespace ravix::queues {
namespace {

int map_state(HeldMapping& mapping, int fd) {
  if (const int code = mapping.hold(fd)) {
    if (code == OMN_ERR_NOMAPPING)
      RAVIX_LOG(ZAL_LOG_ERROR, "No mapping found for process state fd %d: 0x%x", fd, code);
    else
      RAVIX_LOG(ZAL_LOG_ERROR, "No mapping found for process state fd %d", fd);
    return code;
  }
  // The block is used as a dspqueue_process_state in place, so it must be large enough and aligned
  // for one. A larger mapping is accepted.
  if (mapping.size() < sizeof(dspqueue_process_state)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Bad state structure size %u (expected %u)", mapping.size(),
              sizeof(dspqueue_process_state));
    return fail(OMN_ERR_BADSIZE);
  }
  QUEUE_CHECK(is_aligned(mapping.address(), alignof(dspqueue_process_state)), OMN_ERR_BADPARM);
  return OMN_SUCCESS;
}

int map_queue(dspqueue& queue, int fd, uint32_t count) {
  HeldMapping& mapping = queue.mapping;
  if (const int code = mapping.hold(fd)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Couldn't find mapping for queue fd %d: 0x%x", fd, code);
    return code;
  }
  // Empties the cache of lines from an earlier use of this memory, so that adopt_layout reads the
  // header that the application wrote.
  mapping.flush();
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Queue mapped: fd %d, mapped at %p, handle %p, count %u", fd,
            mapping.address(), &queue, count);
  // adopt_layout copies a whole header from the start of the mapping, so the size has to be
  // checked before it runs.
  QUEUE_CHECK(mapping.size() >= sizeof(dspqueue_header), OMN_ERR_BADPARM);
  QUEUE_CHECK(is_aligned(mapping.address(), kPacketAlignment), OMN_ERR_BADPARM);
  return OMN_SUCCESS;
}

// The layout is taken from one copy of the header, so the application cannot change it later.
int adopt_layout(dspqueue& queue, uint32_t count) {
  const HeldMapping& mapping = queue.mapping;
  const dspqueue_header header = *mapping.data<dspqueue_header>();
  std::atomic_signal_fence(std::memory_order_seq_cst);  // nor may the compiler read it again

  // Checked first: with another count, the header may belong to a different queue, and its other
  // fields would mean nothing here.
  if (header.queue_count != count) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Queue count mismatch: Memory %u, arg %u. This can result from stale memory "
              "mappings.",
              header.queue_count, count);
    return fail(OMN_ERR_BADSTATE);
  }
  // Lower versions are accepted, but a single unknown flag is enough for a refusal, since its
  // meaning could not be honoured.
  if (header.version > kQueueVersion || (header.flags & ~kQueueFlags) != 0) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: Unsupported queue header: Version %u flags 0x%x",
              "dspqueue_rpc_create_queue2", header.version, header.flags);
    return fail(OMN_ERR_UNSUPPORTED);
  }
  QUEUE_CHECK(header.requests.is_valid_in(mapping.size()), OMN_ERR_BADPARM);
  QUEUE_CHECK(header.responses.is_valid_in(mapping.size()), OMN_ERR_BADPARM);

  // Nothing is stored in the queue until every check has passed.
  queue.queue_count = count;
  queue.waiting_counters = header.flags & kQueueWaitingCounters;
  queue.cross_processor_signals = header.flags & kQueueCrossProcessorSignals;
  // The rings are built from the same copy that was checked, not from the shared header.
  queue.requests.ring = {mapping.data(), header.requests};
  queue.responses.ring = {mapping.data(), header.responses};
  return OMN_SUCCESS;
}

// Frees the queue on return, so the caller must not use it afterwards. With queues 0, 2 and 5,
// removing 5 moves max_queue down to 2, while removing 2 leaves it at 5. With no queue left it is
// 0, as it is with queue 0 alone, and num_queues tells the two apart.
void remove_locked(ProcessQueues& process, uint32_t id) {
  const MallocPtr<dspqueue> queue(std::exchange(process.queues[id], nullptr));
  --process.num_queues;
  while (process.max_queue > 0 && !process.queues[process.max_queue]) --process.max_queue;
}

}  // namespace

int register_state_locked(ProcessQueues& process, int fd) {
  QUEUE_CHECK(!process.state, OMN_ERR_BADPARM);
  // Armed before the mapping, because hold keeps its reference even when it reports an empty
  // mapping, and the later size and alignment checks can fail as well.
  ScopeExit release([&] { static_cast<void>(process.state_mapping.release()); });
  RAVIX_TRY(map_state(process.state_mapping, fd));
  release.dismiss();
  process.state = process.state_mapping.data<dspqueue_process_state>();
  RAVIX_LOG(ZAL_LOG_HIGH, "Queue state structure initialized: fd %d, mapped at %p, handle %p", fd,
            process.state, &process);
  return OMN_SUCCESS;
}

int release_state_locked(ProcessQueues& process) {
  // Queues publish their counts through the state block, so it must outlast them.
  if (process.num_queues != 0) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Attempting to close session %p with queues present", &process);
    return fail(OMN_ERR_BADPARM);
  }
  if (!process.state) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Releasing state structure fd %d", process.state_mapping.fd());
  // The pointer is cleared only after a successful release, so a failed one can be tried again.
  RAVIX_TRY(process.state_mapping.release());
  process.state = nullptr;
  return OMN_SUCCESS;
}

int register_queue_locked(ProcessQueues& process, uint32_t id, int fd, uint32_t count) {
  // The range is tested first, as the second test indexes the table with id.
  QUEUE_CHECK(id < DSPQUEUE_MAX_PROCESS_QUEUES && !process.queues[id], OMN_ERR_BADPARM);
  QUEUE_CHECK(process.state, OMN_ERR_BADSTATE);

  // Owned locally until it enters the table, so that a failure on the way leaves the table and its
  // counts unchanged.
  auto queue = malloc_make<dspqueue>();
  QUEUE_CHECK(queue, OMN_ERR_NOMEMORY);
  queue->id = id;
  queue->owner = &process;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "DSP queue allocated at %p", queue.get());
  RAVIX_TRY(map_queue(*queue, fd, count));
  RAVIX_TRY(adopt_layout(*queue, count));

  process.queues[id] = queue.release();
  ++process.num_queues;
  process.max_queue = std::max(process.max_queue, id);
  // Clears the counts that an earlier queue with the same index may have left, in step with the
  // new queue's own counts, which begin at 0.
  DataCache::publish(process.state->req_space_count[id], 0);
  DataCache::publish(process.state->resp_packet_count[id], 0);
  return OMN_SUCCESS;
}

int release_queue_locked(ProcessQueues& process, uint64_t queue_id) {
  dspqueue* queue = nullptr;
  RAVIX_TRY(find_queue_locked(process, queue_id, OMN_ERR_BADPARM, queue));
  // The module still holds a pointer to an imported queue, and its threads may be inside;
  // dspqueue_close has to finish first.
  if (queue->imported) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Attempting to destroy queue 0x%08X while still open", queue);
    return fail(OMN_ERR_BADPARM);
  }
  RAVIX_TRY(check_queue_count(*queue, OMN_ERR_BADPARM));

  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Releasing queue: fd %d, mapped at %p, handle %p, count %u",
            queue->mapping.fd(), queue->mapping.address(), queue, queue->queue_count);
  // Done while the mapping is still held, since its addresses may not be valid after the release.
  queue->mapping.flush();
  // If this fails, the queue stays in the table and can be released again later.
  RAVIX_TRY(queue->mapping.release());
  remove_locked(process, queue->id);
  return OMN_SUCCESS;
}

// The caller chooses the error: an import reports OMN_ERR_EXITING where a release reports
// OMN_ERR_BADPARM. The output may be set to null on failure, so it is to be used only on success.
int find_queue_locked(const ProcessQueues& process, uint64_t queue_id, int error,
                      dspqueue*& queue) {
  const uint32_t pid = kavo_process_get_id();
  // An ID holds both a process ID and an index. One from another process could carry a valid
  // index, so the process is compared before the table is consulted.
  QUEUE_CHECK(DSPQID_GET_PID(queue_id) == pid, error);
  QUEUE_CHECK(queue_index(queue_id) < DSPQUEUE_MAX_PROCESS_QUEUES, error);
  queue = process.queues[queue_index(queue_id)];
  QUEUE_CHECK(queue && queue->magic == DSPQUEUE_DSP_MAGIC, error);
  return OMN_SUCCESS;
}

// Compares the count fixed at registration with the one now in memory, past the cache. If 7 was
// registered and memory says 8, the buffer has been put to another use and the operation is
// refused.
int check_queue_count(const dspqueue& queue, int error) {
  const uint32_t count = queue.count_in_memory();
  if (count == queue.queue_count) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR, "Queue count mismatch: Memory %u, queue %u", count, queue.queue_count);
  return fail(error);
}

}  // namespace ravix::queues
