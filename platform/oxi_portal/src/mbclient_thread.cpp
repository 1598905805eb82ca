// Serving what the portal's server sends. The server acts for the drivers, so it is trusted with
// the addresses that it names; the lengths of its messages are checked.
#include <cstring>

#include "ZAL/std.h"
#include "base/error.h"
#include "dsp_ptr.h"
#include "kavo/thread.h"
#include "mbclient.h"
#include "portal_log.h"

namespace ravix::portal {
namespace {

constexpr size_t kFirstReadSize = 280;

// The start of a message.
struct Message {
  std::span<const std::byte> bytes;
  uint32_t left;

  template <typename Record>
  [[nodiscard]] int load_header(Record& record) const {
    if (bytes.size() < sizeof record) return fail(OMN_ERR_BADSTATE);
    memcpy(&record, bytes.data(), sizeof record);
    return OMN_SUCCESS;
  }

  template <typename Record>
  [[nodiscard]] int load_whole(Record& record) const {
    if (bytes.size() > sizeof record || left != 0) return fail(OMN_ERR_BADSTATE);
    return load_header(record);
  }
};

int serve_reply(mbclient& client, const Message& message) {
  Reply reply;
  RAVIX_TRY(message.load_whole(reply));

  ScopedLock lock(client.mutex);
  Waiter* const waiter = client.waiters.find_if(
      [&](const Waiter& candidate) { return dsp_address(&candidate) == reply.cookie; });
  if (!waiter) {
    lock.unlock();
    return fail(OMN_ERR_BADITEM);
  }
  memscpy(waiter->data.data(), waiter->data.size(), reply.data, sizeof reply.data);
  waiter->complete(reply.result);
  return OMN_SUCCESS;
}

int serve_wake(const Message& message) {
  Wake wake;
  RAVIX_TRY(message.load_whole(wake));
  store_and_wake(*dsp_pointer<FutexWord>(wake.address), 1, 1);
  return OMN_SUCCESS;
}

int serve_write(mbpipe& pipe, const Message& message) {
  WriteHeader header;
  RAVIX_TRY(message.load_header(header));
  const auto data = message.bytes.subspan(sizeof header);
  const size_t known = data.size() + message.left;
  if (known > header.length || (message.left == 0 && known < header.length)) {
    return fail(OMN_ERR_BADSTATE);
  }

  const std::span target(dsp_pointer<std::byte>(header.address), header.length);
  memscpy(target.data(), target.size(), data.data(), data.size());
  if (message.left == 0) return OMN_SUCCESS;

  const auto rest = target.subspan(data.size());
  ReadResult read;
  RAVIX_TRY(mbpipe_read(pipe, rest, read));
  return read.length == rest.size() && read.left == 0 ? OMN_SUCCESS : fail(OMN_ERR_BADSTATE);
}

int serve_read(mbpipe& pipe, const Message& message) {
  ReadRequest request;
  RAVIX_TRY(message.load_whole(request));
  const ReadAnswer answer{.tag = request.tag};
  return mbpipe_writev(pipe, {std::as_bytes(std::span(&answer, 1)),
                              {dsp_pointer<const std::byte>(request.address), request.length}});
}

// Any result but success ends the thread, and only OMN_ERR_INTERRUPTED keeps the connection.
int serve_next(mbclient& client) {
  std::byte buffer[kFirstReadSize];
  ReadResult read;
  if (mbpipe_read(*client.pipe, buffer, read) != OMN_SUCCESS) return OMN_ERR_QUEUECLOSED;

  const Message message{{buffer, read.length}, read.left};
  Kind kind;
  RAVIX_TRY(message.load_header(kind));
  switch (kind) {
    case Kind::Reply:
      return serve_reply(client, message);
    case Kind::Wake:
      return serve_wake(message);
    case Kind::Write:
      return serve_write(*client.pipe, message);
    case Kind::Read:
      return serve_read(*client.pipe, message);
    case Kind::Suspend:
      return OMN_ERR_INTERRUPTED;
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}

void stop_serving(mbclient& client, int code) {
  ScopedLock lock(client.mutex);
  client.serving = false;
  dismiss_waiters_locked(client, code);
}

}  // namespace

void mbclient_thread(void* arg) {
  mbclient& client = *static_cast<mbclient*>(arg);
  int code = OMN_SUCCESS;
  while (code == OMN_SUCCESS) code = serve_next(client);
  if (code == OMN_ERR_INTERRUPTED) return stop_serving(client, code);

  mbpipe_close(*client.pipe, false);
  stop_serving(client, OMN_ERR_NOTHREAD);
  PORTAL_LOG(kLogForwardHigh, "mbclient", 205, "mbclient %s, tidK 0x%x exiting!\n",
             client.thread_name, kavo_thread_get_id());
  client.on_exit();
}

}  // namespace ravix::portal
