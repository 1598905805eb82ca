// Packet queues: streaming to and from a module without a call for each packet.
//
//   apps::Queue queue = pd.create_queue();
//   module.call(kStart, queue.id());  // the module calls dspqueue_import
//
//   queue.write({.message = request});
//   apps::Packet response;
//   queue.read(response, 100ms);
//
// With waiting counters, a packet costs no allocation and no system call while the module is awake.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "apps/buffer.h"
#include "apps/call.h"
#include "wire/dspqueue.h"

namespace ravix::apps {

class Pd;
class QueueSession;

struct QueueOptions {
  // The rings' sizes in bytes: multiples of 8. A packet that is larger than half its ring may never
  // find room; at the default size, none is.
  uint32_t request_size = 256 << 10;
  uint32_t response_size = 256 << 10;
  uint32_t flags = kQueueWaitingCounters | kQueueCrossProcessorSignals;
};

// A view of a packet. See ZAL/dspqueue.h for the limits and the flags.
struct Packet {
  Input message;
  std::span<const dspqueue_buffer> buffers;
  uint32_t flags = 0;
};

// Names `size` bytes of a buffer in a packet, or by default all of it. The buffer needs a Mapping
// of the kind RAVIX_MAP_FD.
[[nodiscard]] inline dspqueue_buffer reference_to(const Buffer& buffer, uint32_t flags = 0,
                                                  uint32_t offset = 0, uint32_t size = 0) {
  return {static_cast<uint32_t>(buffer.fd()), size, offset, flags, 0};
}

// The application's end of a queue, which is destroyed when its owner ends. It takes no lock: one
// thread may write while one other reads.
class Queue {
 public:
  // None waits without limit; zero does not wait.
  using Timeout = std::optional<std::chrono::microseconds>;

  Queue(Queue&&) noexcept;
  Queue& operator=(Queue&&) noexcept;
  ~Queue();

  // What the module imports.
  [[nodiscard]] uint64_t id() const;
  [[nodiscard]] bool is_imported() const;

  // Instead of waiting longer, these give OMN_ERR_TIMEOUT, or OMN_ERR_NOPROCESS once the PD has
  // gone.
  int write(const Packet& request, Timeout timeout = {});
  // The view lasts until the next read. Its references are as the module wrote them: unchecked.
  int read(Packet& response, Timeout timeout = {});
  // Wakes the module, which then polls for a request that should follow within `delay`.
  int wake_early(std::chrono::microseconds delay);

  // The PD refuses while the queue is imported. If it still does when the owner ends, the queue's
  // memory stays with the PD. Afterwards the calls give OMN_ERR_NOTOPEN.
  int destroy();

 private:
  friend class Pd;
  class State;
  Queue(Pd& pd, std::shared_ptr<QueueSession> session, const QueueOptions& options);

  std::unique_ptr<State> state_;
};

}  // namespace ravix::apps
