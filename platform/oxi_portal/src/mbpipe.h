// Messages of any length, carried over a message queue whose own are all 60 bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/lock.h"
#include "kavo/mq.h"

namespace ravix::portal {

enum class ClientType : uint8_t { Drivers = 2, AnyProcess = 3, SecurePd = 4 };

struct mbpipe_packet {
  static constexpr uint32_t kPayloadSize = 59;

  uint8_t remaining;  // of the message, with this payload; 255 stands for that or more
  std::byte payload[kPayloadSize];
};
static_assert(sizeof(mbpipe_packet) == 60 && offsetof(mbpipe_packet, payload) == 1);

struct PipeOptions {
  const char* name;
  bool create;  // the queue, rather than open it
  int pid;
  ClientType type;
  uint32_t timeout_us;
  uint32_t depth;
  uint32_t send_size;
  uint32_t recv_size;
  uint32_t scope;
};

struct PipeStats {
  uint64_t read;
  uint64_t written;
  uint64_t write_time_us;
};

// Any thread may write; only one may read.
struct mbpipe {
  char name[KAVO_MQ_NAME_SIZE] = {};
  uint32_t timeout_us = 0;
  bool created = false;

  Mutex send_mutex;    // keeps the packets of one message together
  Mutex accept_mutex;  // taken inside send_mutex
  std::atomic<kavo_mq_t> queue = 0;
  std::atomic<bool> closed = false;

  // The reader's.
  mbpipe_packet msg = {};
  uint32_t partial = 0;  // payload bytes of `msg` that are still unread

  std::atomic<uint64_t> bytes_read = 0;
  std::atomic<uint64_t> bytes_written = 0;
  std::atomic<uint64_t> write_time_us = 0;
  std::atomic<uint64_t> packets_sent = 0;
};

struct ReadResult {
  uint32_t length;  // of what was read
  uint32_t left;    // at least this much of the message is still to come; 0 at its end
};

[[nodiscard]] int mbpipe_connect(const PipeOptions& options, mbpipe*& pipe);

// Reads on in the current message, or waits for the next, until the buffer is full or it ends.
[[nodiscard]] int mbpipe_read(mbpipe& pipe, std::span<std::byte> buffer, ReadResult& result);
// Sends the pieces as one message.
[[nodiscard]] int mbpipe_writev(mbpipe& pipe,
                                std::initializer_list<std::span<const std::byte>> pieces);

[[nodiscard]] PipeStats mbpipe_stats(const mbpipe& pipe);

// Wakes a waiting reader. `destroy` ends the queue for both sides, if this side created it.
void mbpipe_close(mbpipe& pipe, bool destroy);
void mbpipe_destroy(mbpipe* pipe, bool destroy);

}  // namespace ravix::portal
