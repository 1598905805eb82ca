// What the listener did last, for the reader of a process dump, and its packets to the root PD.
//
// Callers hold the state mutex.
#pragma once

#include "request.h"

namespace ravix::listener {

// The arguments of a next2 call that had nothing to complete.
struct IdleCall {
  uint32_t prev_ctx;
  int32_t prev_result;
  const void* prev_bufs;
  size_t prev_bufs_size;
  uint32_t ctx;  // what the output words held when the call came
  uint32_t handle;
  uint32_t sc;
  const void* bufs;
  size_t bufs_size;
  const uint32_t* bufs_needed;
  uint32_t thread;
};

// Gives the request its sequence number.
void record_new_request(listener_request& request);
void record_hand_out(const listener_request& request);
// A next2 call arrives; one of the other two may follow.
void record_answer(uint32_t prev_ctx, int32_t prev_result);
void record_completion(const listener_request& request);
void record_idle_call(const IdleCall& call);

void forget_idle_calls();

}  // namespace ravix::listener
