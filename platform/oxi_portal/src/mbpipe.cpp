#include "mbpipe.h"

#include <algorithm>

#include "ZAL/std.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/heap.h"
#include "kavo/thread.h"
#include "portal_log.h"

namespace ravix::portal {
namespace {

constexpr uint32_t kAcceptPollUs = 100;

int open_queue(const PipeOptions& options, kavo_mq_t& queue) {
  const int code = kavo_mq_open(&queue, options.name, KAVO_MQ_FLAGS(options.scope));
  if (code != KAVO_EOK) {
    PORTAL_LOG(kLogForwardError, "mbpipe", 136,
               "Error 0x%x: %s: kavo_mq_open from DSP PID 0x%x failed for %s\n", code,
               "mbpipe_connect", options.pid, options.name);
  }
  return code;
}

int create_queue(const PipeOptions& options, kavo_mq_t& queue) {
  const bool open_to_all =
      options.type == ClientType::AnyProcess || options.type == ClientType::SecurePd;
  kavo_mq_attr_t attr{.depth = options.depth,
                      .send_size = options.send_size,
                      .recv_size = options.recv_size,
                      .scope = options.scope,
                      .client_pid = open_to_all ? 0 : options.pid};
  std_strlcpy(attr.name, options.name, sizeof attr.name);
  if (kavo_mq_create(&queue, &attr) == KAVO_EOK) return OMN_SUCCESS;

  const int code = fail(OMN_ERR_NOQUEUE);
  RAVIX_LOG(kLogForwardError, "Error 0x%x: %s failed for MQ %s\n", code, "mbpipe_connect",
            options.name);
  return code;
}

// Waits for the pipe to have a queue.
int accept(mbpipe& pipe, kavo_mq_t& queue) {
  ScopedLock lock(pipe.accept_mutex);
  const uint64_t start = now_us();
  while ((queue = pipe.queue) == 0) {
    if (pipe.closed || now_us() - start > pipe.timeout_us) return OMN_ERR_QUEUECLOSED;
    kavo_timer_sleep(kAcceptPollUs);
  }
  return OMN_SUCCESS;
}

uint32_t payload_length(const mbpipe_packet& packet) {
  return std::min<uint32_t>(packet.remaining, mbpipe_packet::kPayloadSize);
}

bool has_successor(const mbpipe_packet& packet) {
  return packet.remaining > mbpipe_packet::kPayloadSize;
}

int send_packet(mbpipe& pipe, mbpipe_packet& packet, size_t unsent) {
  kavo_mq_t queue = 0;
  RAVIX_TRY(accept(pipe, queue));
  packet.remaining = static_cast<uint8_t>(std::min<size_t>(unsent, UINT8_MAX));
  RAVIX_TRY(kavo_mq_send(queue, &packet, sizeof packet));
  ++pipe.packets_sent;
  return OMN_SUCCESS;
}

int receive_packet(mbpipe& pipe) {
  kavo_mq_t queue = 0;
  RAVIX_TRY(accept(pipe, queue));
  uint32_t size = sizeof pipe.msg;
  RAVIX_TRY(kavo_mq_recv(queue, &pipe.msg, &size));
  if (size != sizeof pipe.msg) return fail(OMN_ERR_BADSTATE);
  pipe.partial = payload_length(pipe.msg);
  return OMN_SUCCESS;
}

uint32_t take_payload(mbpipe& pipe, std::span<std::byte> buffer) {
  const std::byte* const unread = pipe.msg.payload + (payload_length(pipe.msg) - pipe.partial);
  const auto count =
      static_cast<uint32_t>(memscpy(buffer.data(), buffer.size(), unread, pipe.partial));
  pipe.partial -= count;
  return count;
}

}  // namespace

int mbpipe_connect(const PipeOptions& options, mbpipe*& pipe) {
  auto fresh = malloc_make<mbpipe>();
  if (!fresh) return fail(OMN_ERR_NOMEMORY);

  kavo_mq_t queue = 0;
  RAVIX_TRY(options.create ? create_queue(options, queue) : open_queue(options, queue));
  if (queue == 0) return fail(OMN_ERR_NOQUEUE);

  std_strlcpy(fresh->name, options.name, sizeof fresh->name);
  fresh->timeout_us = options.timeout_us;
  fresh->created = options.create;
  fresh->queue = queue;
  pipe = fresh.release();
  return OMN_SUCCESS;
}

int mbpipe_read(mbpipe& pipe, std::span<std::byte> buffer, ReadResult& result) {
  uint32_t length = 0;
  do {
    if (pipe.partial == 0) RAVIX_TRY(receive_packet(pipe));
    length += take_payload(pipe, buffer.subspan(length));
  } while (length < buffer.size() && has_successor(pipe.msg));

  pipe.bytes_read += length;
  result = {.length = length, .left = pipe.msg.remaining - payload_length(pipe.msg) + pipe.partial};
  return OMN_SUCCESS;
}

int mbpipe_writev(mbpipe& pipe, std::initializer_list<std::span<const std::byte>> pieces) {
  size_t total = 0;
  for (const auto piece : pieces) total += piece.size();

  ScopedLock lock(pipe.send_mutex);
  const uint64_t start = now_us();
  mbpipe_packet packet{};
  size_t unsent = total;
  size_t filled = 0;
  for (auto piece : pieces) {
    while (!piece.empty()) {
      const size_t count = memscpy(packet.payload + filled, sizeof packet.payload - filled,
                                   piece.data(), piece.size());
      piece = piece.subspan(count);
      filled += count;
      if (filled < sizeof packet.payload && filled < unsent) continue;
      RAVIX_TRY(send_packet(pipe, packet, unsent));
      unsent -= std::exchange(filled, 0);
    }
  }
  pipe.bytes_written += total;
  pipe.write_time_us += now_us() - start;
  return OMN_SUCCESS;
}

PipeStats mbpipe_stats(const mbpipe& pipe) {
  return {pipe.bytes_read, pipe.bytes_written, pipe.write_time_us};
}

void mbpipe_close(mbpipe& pipe, bool destroy) {
  ScopedLock lock(pipe.send_mutex);
  pipe.closed = true;
  const kavo_mq_t queue = pipe.queue.exchange(0);
  lock.unlock();
  if (queue == 0) return;

  if (destroy && pipe.created) {
    kavo_mq_destroy(queue);
    RAVIX_LOG(kLogForwardHigh, "%s: destroyed %s with ID 0x%x", __func__, pipe.name, queue);
  } else {
    kavo_mq_close(queue);
    PORTAL_LOG(kLogForwardHigh, "mbpipe", 65, "%s (tidK 0x%x): closed %s with ID 0x%x\n", __func__,
               kavo_thread_get_id(), pipe.name, queue);
  }
}

void mbpipe_destroy(mbpipe* pipe, bool destroy) {
  const MallocPtr<mbpipe> owner(pipe);
  if (pipe) mbpipe_close(*pipe, destroy);
}

}  // namespace ravix::portal
