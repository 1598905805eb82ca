// The portal's message client. Callers send their own requests and sleep; one thread reads all that
// the server sends, wakes them, and serves the server's accesses to this PD's memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

#include "base/futex.h"
#include "base/heap.h"
#include "base/lock.h"
#include "channel.h"
#include "mbpipe.h"
#include "messages.h"
#include "zlist/zlist.h"

namespace ravix::portal {

// A caller that waits for its reply. It lives on that caller's stack.
struct Waiter : ListNode<> {
  // With the client's mutex held. The record may be gone as soon as this returns.
  void complete(int code) {
    unlink();
    result = code;
    store_and_wake(done, 1);
  }

  std::span<std::byte> data;
  int result = -1;
  FutexWord done = 0;
};

struct mbclient {
  mbpipe* pipe = nullptr;
  ClientType type = ClientType::Drivers;
  ExitCallback on_exit;  // runs on the thread, when the connection is lost

  // Guards the next three members. No waiter is ever listed without a thread to complete it.
  Mutex mutex;
  List<Waiter> waiters;
  bool suspended = true;  // requests are refused
  bool serving = false;   // the thread still reads the pipe

  std::atomic<kavo_thread_t> thread = 0;  // until it has been joined
  MallocPtr<std::byte[]> stack;           // kept across restarts
  char thread_name[18] = {};
};

// Connects to the server of the process `pid` and starts the thread.
[[nodiscard]] int mbclient_create(int pid, ExitCallback on_exit, ClientType type,
                                  mbclient*& client);
void mbclient_destroy(mbclient* client);

// Ends the thread, and starts it again. The connection stays.
int mbclient_suspend(mbclient& client);
[[nodiscard]] int mbclient_start(mbclient& client, int pid);

// Sends the request with its first `word_count` words, and waits. Once it is sent the outcome is in
// `result`, also when the thread ends first. `data` gets the reply's bytes, and zeros after them.
[[nodiscard]] int mbclient_invoke(mbclient& client, Request request, size_t word_count, int& result,
                                  std::span<std::byte> data = {});

[[nodiscard]] inline PipeStats mbclient_stats(const mbclient& client) {
  return mbpipe_stats(*client.pipe);
}

// The thread's body; its argument is the client.
void mbclient_thread(void* arg);
// Completes every waiter with `code` and refuses further requests.
void dismiss_waiters_locked(mbclient& client, int code);

}  // namespace ravix::portal
