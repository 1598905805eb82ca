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

// For a caller that must know when its invocation waits for another thread's: it is told `true`
// before such a wait, and `false` once the turn is its own.
using TurnWatch = void (*)(bool waits);

// remote_handle_invoke, with a watch on the wait for the turn.
int remote_handle_invoke_watched(remote_handle handle, uint32_t sc, remote_arg* args,
                                 TurnWatch watch);

// Whether the calling thread holds the turn for reverse invocations, or the listener's state.
// Such a thread must not wait for anything that needs a reverse invocation.
[[nodiscard]] bool listener_held_by_caller();

// Whether the mode word asks for debug packets; it does so for every `pid` alike.
int check_log_packet_attr_status(uint32_t* enabled, uint32_t pid);
int send_debug_log(uint32_t type, const void* data, uint32_t length);

}  // namespace ravix
