#include "mbclient.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/error.h"
#include "base/thread.h"
#include "dsp_ptr.h"
#include "portal_log.h"
#include "std/format.h"

namespace ravix::portal {
namespace {

constexpr uint32_t kStackSize = 8 * kKiB;
constexpr uint32_t kAcceptTimeoutUs = 10'000;
constexpr uint32_t kQueueDepth = 60;
constexpr uint32_t kQueuePidMask = 0xffffff;

int connect(mbclient& client, int pid) {
  char name[KAVO_MQ_NAME_SIZE];
  RAVIX_SNPRINTF(name, sizeof name, "mq_%x", pid & kQueuePidMask);
  return mbpipe_connect({.name = client.type == ClientType::SecurePd ? "spd_mq_1" : name,
                         .create = false,
                         .pid = pid,
                         .type = client.type,
                         .timeout_us = kAcceptTimeoutUs,
                         .depth = kQueueDepth,
                         .send_size = sizeof(mbpipe_packet),
                         .recv_size = sizeof(mbpipe_packet),
                         .scope = KAVO_MQ_SCOPE_PROCESS},
                        client.pipe);
}

// Both return whether the thread still reads the pipe.
bool refuse_requests(mbclient& client) {
  ScopedLock lock(client.mutex);
  client.suspended = true;
  return client.serving;
}

bool resume_if_serving(mbclient& client) {
  ScopedLock lock(client.mutex);
  client.suspended = !client.serving;
  return client.serving;
}

// The exit callback runs on the thread itself, and may well stop the portal.
void join_thread(mbclient& client) {
  if (client.thread == kavo_thread_get_id()) return;
  if (const kavo_thread_t thread = client.thread.exchange(0)) kavo_thread_join(thread, nullptr);
}

int launch_thread(mbclient& client) {
  const ThreadOptions options{client.thread_name, client.stack.get(), kStackSize, kServicePriority};
  kavo_thread_t thread = 0;
  // Under the lock, so that a thread which ends at once has the last word.
  ScopedLock lock(client.mutex);
  RAVIX_TRY(start_thread_for_callers(thread, options, mbclient_thread, &client));
  client.thread = thread;
  client.serving = true;
  client.suspended = false;
  return OMN_SUCCESS;
}

int enlist(mbclient& client, Waiter& waiter) {
  ScopedLock lock(client.mutex);
  if (client.suspended) return OMN_ERR_EXITING;
  client.waiters.push_back(waiter);
  return OMN_SUCCESS;
}

}  // namespace

int mbclient_create(int pid, ExitCallback on_exit, ClientType type, mbclient*& client) {
  auto fresh = malloc_make<mbclient>();
  if (!fresh) return fail(OMN_ERR_NOMEMORY);
  fresh->type = type;
  fresh->on_exit = on_exit;

  RAVIX_TRY(connect(*fresh, pid));
  if (const int code = mbclient_start(*fresh, pid)) {
    mbpipe_destroy(fresh->pipe, false);
    return code;
  }
  client = fresh.release();
  return OMN_SUCCESS;
}

int mbclient_start(mbclient& client, int pid) {
  if (resume_if_serving(client)) return OMN_SUCCESS;
  join_thread(client);

  if (!client.stack) client.stack.reset(static_cast<std::byte*>(malloc(kStackSize)));
  if (!client.stack) return fail(OMN_ERR_NOMEMORY);
  RAVIX_SNPRINTF(client.thread_name, sizeof client.thread_name, "%s%x_client",
                 client.type == ClientType::SecurePd ? "spd_" : "", pid);

  if (const int code = launch_thread(client)) {
    RAVIX_LOG(kLogForwardError, "Error 0x%x: %s failed for asid 0x%x\n", code, __func__, pid);
    return code;
  }
  PORTAL_LOG(kLogForwardHigh, "mbclient", 276,
             "%s: launched %s with tidK 0x%x for pid 0x%x (stack 0x%p)\n", __func__,
             client.thread_name, client.thread.load(), pid, client.stack.get());
  return OMN_SUCCESS;
}

int mbclient_suspend(mbclient& client) {
  // A thread that has already ended is not asked: the answer would end its successor.
  const Kind request = Kind::Suspend;
  if (refuse_requests(client) &&
      mbpipe_writev(*client.pipe, {std::as_bytes(std::span(&request, 1))}) != OMN_SUCCESS) {
    RAVIX_LOG(kLogForwardError, "unexpected error durring suspend");
    mbpipe_close(*client.pipe, false);
  }
  join_thread(client);
  return OMN_SUCCESS;
}

void mbclient_destroy(mbclient* client) {
  const MallocPtr<mbclient> owner(client);
  ScopedLock lock(client->mutex);
  dismiss_waiters_locked(*client, OMN_ERR_NOTHREAD);
  lock.unlock();

  mbpipe_close(*client->pipe, false);
  mbclient_suspend(*client);
  mbpipe_destroy(client->pipe, false);
}

int mbclient_invoke(mbclient& client, Request request, size_t word_count, int& result,
                    std::span<std::byte> data) {
  std::fill(data.begin(), data.end(), std::byte{0});
  Waiter waiter;
  waiter.data = data;
  RAVIX_TRY(enlist(client, waiter));

  request.kind = Kind::Request;
  request.cookie = dsp_address(&waiter);
  const size_t size = offsetof(Request, words) + word_count * sizeof request.words[0];
  if (const int code =
          mbpipe_writev(*client.pipe, {std::as_bytes(std::span(&request, 1)).first(size)})) {
    ScopedLock lock(client.mutex);
    waiter.unlink();
    return code;
  }

  wait_while(waiter.done, 0);
  result = waiter.result;
  return OMN_SUCCESS;
}

void dismiss_waiters_locked(mbclient& client, int code) {
  client.suspended = true;
  while (Waiter* waiter = client.waiters.front()) waiter->complete(code);
}

}  // namespace ravix::portal
