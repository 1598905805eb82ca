#include "portal_server.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kavo/system.h"

namespace ravix::test {
namespace {

constexpr uint32_t kPacket = 60;
constexpr size_t kPayload = kPacket - 1;

}  // namespace

std::string message_of(std::initializer_list<uint32_t> words, const std::string& data) {
  return std::string(reinterpret_cast<const char*>(words.begin()), words.size() * 4) + data;
}

PortalServer::PortalServer() {
  kavo_mq_attr_t attr{.depth = 60, .send_size = kPacket, .recv_size = kPacket};
  snprintf(attr.name, sizeof attr.name, "mq_%x", kavo_process_get_id());
  EXPECT_EQ(kavo_mq_create(&queue_, &attr), KAVO_EOK);
  thread_ = std::thread([this] { serve(); });
}

PortalServer::~PortalServer() {
  kavo_mq_destroy(queue_);
  thread_.join();
}

void PortalServer::handle_with(Handler handler) {
  const std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<PortalServer::Call> PortalServer::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void PortalServer::send(const std::string& message) const {
  for (size_t at = 0; at < message.size(); at += kPayload) {
    char packet[kPacket] = {static_cast<char>(std::min<size_t>(message.size() - at, 255))};
    message.copy(packet + 1, kPayload, at);
    kavo_mq_send(queue_, packet, kPacket);
  }
}

std::string PortalServer::receive() const {
  std::string message;
  for (;;) {
    char packet[kPacket];
    uint32_t size = kPacket;
    if (kavo_mq_recv(queue_, packet, &size) != KAVO_EOK) return {};
    EXPECT_EQ(size, kPacket);
    const size_t remaining = static_cast<uint8_t>(packet[0]);
    message.append(packet + 1, std::min(remaining, kPayload));
    if (remaining <= kPayload) return message;
  }
}

void PortalServer::serve() {
  for (std::string message; !(message = receive()).empty();) {
    if (message == "\6") {
      send(message);
    } else {
      answer(message);
    }
  }
}

void PortalServer::answer(const std::string& request) {
  ASSERT_GE(request.size(), 16u);
  ASSERT_EQ(request[0], 0);
  std::vector<uint32_t> words(request.size() / 4);
  memcpy(words.data(), request.data(), words.size() * 4);
  const Call call{words[2], words[3], {words.begin() + 4, words.end()}};

  std::unique_lock lock(mutex_);
  calls_.push_back(call);
  const Handler handler = handler_;
  lock.unlock();
  if (const auto result = handler(call)) {
    send(message_of({1, words[1], static_cast<uint32_t>(*result)}, std::string(256, 'r')));
  }
}

}  // namespace ravix::test
