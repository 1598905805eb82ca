// The fixture of the packet-queue tests: a PD with a real module that uses a queue on request.
#pragma once

#include "modules/mapper.h"
#include "pd_test.h"
#include "test_modules/queues.h"

namespace ravix::test {

class QueueTest : public PdTest {
 protected:
  void start_module(apps::PdOptions options = {}) {
    options.library_path = {RAVIX_TEST_MODULES};
    module_ = start(options).open(queues::kName);
    mapper_ = pd().open(mapper::kName);
  }

  // How many references the PD holds on a mapped buffer, beyond that of its registration.
  int references_on(const apps::Buffer& buffer) {
    const auto change = [&](int by) {
      uint32_t unused;
      return mapper_.call(mapper::kBufferRef, buffer.fd(), by, &unused, &unused);
    };
    // The operation that takes one; negated, it drops.
    constexpr int kReadInAPacket = 1, kOfAQueue = 2, kLentInAPacket = 3;
    int total = 0;
    for (const int kind : {kReadInAPacket, kOfAQueue, kLentInAPacket}) {
      int count = 0;
      while (change(-kind) == OMN_SUCCESS) ++count;
      for (int taken = 0; taken < count; ++taken) EXPECT_EQ(change(kind), 0);
      total += count;
    }
    return total;
  }

  uint64_t stat(uint32_t which) {
    uint64_t value = 0;
    EXPECT_EQ(module_.call(queues::kStat, which, &value), 0);
    return value;
  }

  // Discards the packet.
  int module_reads(uint32_t timeout = queues::kNoBlock) {
    return module_.call(queues::kRead, timeout, {}, {}, &found_);
  }

  apps::Handle module_;
  apps::Handle mapper_;
  queues::Summary found_{};
};

}  // namespace ravix::test
