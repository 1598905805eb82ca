#include "thread_ids.h"

#include <array>
#include <atomic>

#include "kavo/system.h"
#include "kavo/thread.h"

namespace ravix::logging {
namespace {

constexpr int kNoKey = -1;
constexpr uint32_t kCachedThreads = 255;

// A thread's value is its entry of tlsdata. An entry is never reused, so it needs no lock.
constinit std::atomic<int> tlskey = kNoKey;
constinit std::array<ThreadIds, kCachedThreads> tlsdata{};
constinit std::atomic<uint32_t> ZAL_tls_index_count = 0;

ThreadIds* claim_entry() {
  uint32_t used = ZAL_tls_index_count.load(std::memory_order_relaxed);
  while (used < kCachedThreads) {
    if (ZAL_tls_index_count.compare_exchange_weak(used, used + 1)) return &tlsdata[used];
  }
  return nullptr;
}

}  // namespace

ThreadIds fresh_ids() {
  return {.thread = kavo_thread_get_id(), .process = static_cast<uint32_t>(kavo_process_get_id())};
}

ThreadIds cached_ids() {
  const int key = tlskey.load(std::memory_order_acquire);
  if (key == kNoKey) return fresh_ids();
  if (const auto* known = static_cast<const ThreadIds*>(kavo_tls_get_specific(key))) return *known;

  const ThreadIds ids = fresh_ids();
  if (ThreadIds* entry = claim_entry()) {
    *entry = ids;
    kavo_tls_set_specific(key, entry);
  }
  return ids;
}

void start_id_cache() {
  int key = kNoKey;
  if (kavo_tls_create_key(&key, nullptr) == KAVO_EOK) tlskey = key;
}

void stop_id_cache() {
  if (const int key = tlskey.exchange(kNoKey); key != kNoKey) kavo_tls_delete_key(key);
}

}  // namespace ravix::logging
