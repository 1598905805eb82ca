// The thread-queue driver, from which PD threads get their calls and through which they answer.
#pragma once

#include "argument_mappings.h"
#include "kavo_host/driver.h"
#include "switchboard.h"

namespace ravix::transport {

class ThreadQueueDriver : public kavo_host::Driver {
 public:
  // `caller_pid` is the process id of the application at the other end of `channel`.
  ThreadQueueDriver(Channel& channel, uint32_t caller_pid)
      : channel_(channel), switchboard_(channel, caller_pid), mapper_(mappings_) {}
  // Places the calls' buffers with `mapper`, and leaves its own mappings unused.
  ThreadQueueDriver(Channel& channel, uint32_t caller_pid, Mapper& mapper)
      : channel_(channel), switchboard_(channel, caller_pid), mapper_(mapper) {}

  int invoke(uint32_t number, kavo_host::Words words) override;

  [[nodiscard]] ArgumentMappings& mappings() { return mappings_; }

 private:
  int invoke_on_own_call(ThreadQueue method, kavo_host::Words words);
  int get_message(Server& server, kavo_host::Words words);
  int register_process(kavo_host::Words words);

  Channel& channel_;
  Switchboard switchboard_;
  ArgumentMappings mappings_;
  Mapper& mapper_;
};

}  // namespace ravix::transport
