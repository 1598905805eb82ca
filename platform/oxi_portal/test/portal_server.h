// The other end of the portal. It spells out the bytes itself, to keep the client's formats honest.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kavo/mq.h"

namespace ravix::test {

// A message made of little-endian words, of which the first is its kind.
std::string message_of(std::initializer_list<uint32_t> words, const std::string& data = {});

class PortalServer {
 public:
  struct Call {
    uint32_t handle;
    uint32_t method;
    std::vector<uint32_t> words;

    bool operator==(const Call&) const = default;
  };

  // Runs on the server's thread, and gives the result to reply with, or nothing to stay silent.
  using Handler = std::function<std::optional<int>(const Call&)>;

  PortalServer();
  ~PortalServer();

  void handle_with(Handler handler);
  [[nodiscard]] std::vector<Call> calls() const;

  void send(const std::string& message) const;
  // For a handler. Empty once the queue has ended.
  [[nodiscard]] std::string receive() const;

 private:
  void serve();
  void answer(const std::string& request);

  kavo_mq_t queue_ = 0;
  mutable std::mutex mutex_;
  Handler handler_ = [](const Call&) { return 0; };
  std::vector<Call> calls_;
  std::thread thread_;
};

}  // namespace ravix::test
