// Reverse invocations, as the rest of the shell sees them. The calls themselves are in remote.h.
//
// The DSP cannot send a message of its own accord. A caller therefore publishes a request, which
// one of the application's listener threads, waiting in an invocation, takes along as its answer.
#pragma once

#include <cstdint>

#include "remote.h"

namespace ravix {

// For handles that are kept in 64 bits; one that needs them is OMN_ERR_NOHANDLE.
int remote_handle64_open(const char* name, remote_handle64* handle);
int remote_handle64_invoke(remote_handle64 handle, uint32_t sc, remote_arg* args);
int remote_handle64_close(remote_handle64 handle);

// The turn for reverse invocations, held across its holder's invocations, which then do not wait
// for it again. It is for a thread that must know whether it would wait for another's invocation.
class [[nodiscard]] ReverseTurn {
 public:
  ReverseTurn() = default;
  ~ReverseTurn();
  ReverseTurn(const ReverseTurn&) = delete;
  ReverseTurn& operator=(const ReverseTurn&) = delete;

  // False when another thread has the turn.
  [[nodiscard]] bool try_take();
  void take();

 private:
  bool held_ = false;
};

// Whether the calling thread holds the turn for reverse invocations, or the listener's state.
// Such a thread must not wait for anything that needs a reverse invocation.
[[nodiscard]] bool listener_held_by_caller();

// Whether the mode word asks for debug packets; it does so for every `pid` alike.
int check_log_packet_attr_status(uint32_t* enabled, uint32_t pid);
int send_debug_log(uint32_t type, const void* data, uint32_t length);

}  // namespace ravix
