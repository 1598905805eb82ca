/*
 * Registers the three host drivers against one channel and starts a detached thread that serves
 * unmap requests from the link. That thread and the registered thread queue driver share one set
 * of argument mappings. When receiving on the link fails or finds the other end closed, the thread
 * ends the whole process.
 */
#include "transport/drivers.h"

#include <pthread.h>

#include <memory>
#include <thread>

#include "kavo_host/boot.h"
#include "memory_methods.h"
#include "omn_errors.h"
#include "signal_driver.h"
#include "thread_queue_driver.h"

namespace ravix::transport {
namespace {

class KernelMemoryDriver : public kavo_host::Driver {
 public:
  int invoke(uint32_t method, kavo_host::Words words) override {
    const bool known = static_cast<KernelMemory>(method) == KernelMemory::CommitCopy;
    return known ? commit_copy(words) : OMN_ERR_UNSUPPORTED;
  }
};

[[noreturn]] void serve_link(const Link& link, ArgumentMappings& mappings) {
  pthread_setname_np(pthread_self(), "link");
  while (const auto request = link.receive()) {
    mappings.unmap(*request);
    // Confirmed only after the unmap, because the requester blocks in Link::request until this
    // arrives.
    link.confirm();
  }
  // Nobody is left to answer a reverse call or to read a log, so there is no orderly way out.
  kavo_host::end_process(kOrphanedStatus);
}

}  // namespace

void install_drivers(Channel& channel, Link link) {
  const auto thread_queue = std::make_shared<ThreadQueueDriver>(channel, link.peer_pid());
  kavo_host::register_driver(kThreadQueueDevice, thread_queue);
  kavo_host::register_driver(kKernelMemoryDevice, std::make_shared<KernelMemoryDriver>());
  kavo_host::register_driver(OXI_DSPSIGNAL_NAME, std::make_shared<SignalDriver>(channel));
  // The captured pointer keeps the driver, and so its mappings, alive for as long as the thread
  // runs.
  std::thread([link = std::move(link), thread_queue] {
    serve_link(link, thread_queue->mappings());
  }).detach();
}

}  // namespace ravix::transport
