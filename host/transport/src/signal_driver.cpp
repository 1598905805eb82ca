/*
 * Carries signals between the PD and the application through a served queue. A send raises the
 * signal's slot towards the application; a receive hands out one signal that the application has
 * raised. Incoming signals are bits in shared words: a receiver sleeps on the bell, drains all the
 * words into a batch, and later receives use up that batch before the words are looked at again.
 */
#include "signal_driver.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "kavo/mq.h"
#include "kavo/system.h"
#include "kavo_host/boot.h"
#include "kavo_host/served_queue.h"
#include "transport/ordering.h"

namespace ravix::transport {
namespace {

class SignalQueue : public kavo_host::ServedQueue {
 public:
  explicit SignalQueue(Channel& channel) : channel_(channel), incoming_(channel.signals_to_pd) {
    batch_.reserve(DSPSIGNAL_NUM_SIGNALS);
  }

  int send(const void* message, uint32_t size) override {
    dspsignal_msg signal;
    if (size != sizeof signal) return KAVO_EMSGSIZE;
    // Copied first, so that the id that is checked is the id that is used.
    memcpy(&signal, message, size);
    if (signal.id >= DSPSIGNAL_NUM_SIGNALS) return KAVO_EINVALID;
    before_sending();
    channel_.signals_to_application[signal.id].raise();
    return KAVO_EOK;
  }

  int receive(void* message, uint32_t* size) override {
    if (*size < sizeof(dspsignal_msg)) return KAVO_EMSGSIZE;
    // One receiver at a time waits on the bell; the others queue up on the mutex.
    const std::scoped_lock lock(receiving_);
    while (batch_.empty() && !closed_) {
      incoming_.bell.wait([&] { return closed_ || any_pending(); });
      take_pending();
    }
    // Once the PD exits, no signal of the application's may wake a wait again: a storm of them
    // would keep a waiter from ever seeing the exit.
    if (closed_ || kavo_host::waits_cancelled()) return KAVO_ECLOSED;
    *size = sizeof(dspsignal_msg);
    memcpy(message, &batch_.back(), *size);
    batch_.pop_back();
    return KAVO_EOK;
  }

  // Takes no lock, since a sleeping receiver holds it. The flag is set before the ring so that the
  // woken receiver sees it.
  void close() override {
    closed_ = true;
    incoming_.bell.ring();
  }

 private:
  [[nodiscard]] bool any_pending() const {
    return std::any_of(incoming_.pending.begin(), incoming_.pending.end(),
                       [](const auto& word) { return word.load() != 0; });
  }

  // All at once, so that a busy id cannot starve the others.
  void take_pending() {
    uint32_t first_id = 0;
    for (std::atomic<uint64_t>& word : incoming_.pending) {
      // Each round takes the lowest set bit and clears it: 0b101000 in the first word gives ids 3
      // and 5, and 5 is received first because the batch empties from the back. Raises of one id
      // before a drain merge into one.
      for (uint64_t bits = word.load() ? word.exchange(0) : 0; bits != 0; bits &= bits - 1)
        batch_.push_back({first_id + std::countr_zero(bits)});
      first_id += SignalsToPd::kIdsPerWord;
    }
    after_receiving();
  }

  Channel& channel_;
  SignalsToPd& incoming_;
  std::atomic<bool> closed_ = false;

  std::mutex receiving_;  // guards `batch_`; held while waiting
  std::vector<dspsignal_msg> batch_;
};

}  // namespace

int SignalDriver::open() {
  char name[KAVO_MQ_NAME_SIZE];
  std::snprintf(name, sizeof name, kSignalQueueFormat, kavo_process_get_id());
  kavo_host::serve_queue(name, [this] { return std::make_shared<SignalQueue>(channel_); });
  return KAVO_EOK;
}

}  // namespace ravix::transport
