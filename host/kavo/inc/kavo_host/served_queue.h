// Message queues whose other party is a driver. Its code runs on the thread that sends or receives,
// so no message is stored or relayed on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ravix::kavo_host {

// What stands behind one handle. The contracts and results are those of kavo/mq.h.
class ServedQueue {
 public:
  virtual ~ServedQueue() = default;

  virtual int send(const void* message, uint32_t size) = 0;
  virtual int receive(void* message, uint32_t* size) = 0;
  virtual void close() = 0;
};

// Neither it nor close() may call a message-queue function.
using QueueOpener = std::function<std::shared_ptr<ServedQueue>()>;

// From now on `opener` answers every kavo_mq_open of `name`.
void serve_queue(const std::string& name, QueueOpener opener);

}  // namespace ravix::kavo_host
