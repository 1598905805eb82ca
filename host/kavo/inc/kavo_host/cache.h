// The host's caches are coherent, so cache maintenance is only a barrier. It can be observed.
#pragma once

#include <cstdint>

namespace ravix::kavo_host {

struct CacheCall {
  uint32_t address;
  uint32_t size;
  uint32_t operation;  // KAVO_CACHE_*
  uint32_t stream_id;  // non-zero for a call on all the lines of one stream
};

// Called on the thread that makes each data-cache call. Its result becomes the call's.
using CacheObserver = int (*)(const CacheCall& call);

// nullptr switches the observation off.
void observe_cache_calls(CacheObserver observer);

}  // namespace ravix::kavo_host
