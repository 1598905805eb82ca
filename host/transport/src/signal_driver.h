// The signal driver. It has no methods: opening it makes the PD's signal queue exist.
#pragma once

#include "kavo_host/driver.h"
#include "omn_errors.h"
#include "transport/channel.h"

namespace ravix::transport {

class SignalDriver : public kavo_host::Driver {
 public:
  explicit SignalDriver(Channel& channel) : channel_(channel) {}

  int open() override;
  int invoke(uint32_t /*method*/, kavo_host::Words) override { return OMN_ERR_UNSUPPORTED; }

 private:
  Channel& channel_;
};

}  // namespace ravix::transport
