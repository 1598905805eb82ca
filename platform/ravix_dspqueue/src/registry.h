// Registering the application's queues. All of it expects the process's mutex to be held.
#pragma once

#include "queue.h"

namespace ravix::queues {

[[nodiscard]] int register_state_locked(ProcessQueues& process, int fd);
// Refused while there is a queue.
[[nodiscard]] int release_state_locked(ProcessQueues& process);

[[nodiscard]] int register_queue_locked(ProcessQueues& process, uint32_t id, int fd,
                                        uint32_t count);
// Refused while the queue is imported.
[[nodiscard]] int release_queue_locked(ProcessQueues& process, uint64_t queue_id);

// Both log their refusal and give `error`.
[[nodiscard]] int find_queue_locked(const ProcessQueues& process, uint64_t queue_id, int error,
                                    dspqueue*& queue);
[[nodiscard]] int check_queue_count(const dspqueue& queue, int error);

}  // namespace ravix::queues
