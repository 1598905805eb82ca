// The PD's heaps. A descriptor is an engine heap with what it needs to grow and to shrink.
//
// Lock order: the grow mutex, the engine heap's lock, the descriptor's lock, the framework heap's.
// Neither of the descriptor's two is held across a reverse call.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/arithmetic.h"
#include "base/lock.h"
#include "base/log.h"
#include "engine/heap.h"
#include "kavo/thread.h"
#include "supply/start_gate.h"
#include "zlist/zlist.h"

// The heaps' lines go to the debug ring, and are forwarded when the runtime mask asks for them.
#define HEAP_LOG(...) RAVIX_RING_LOG(::ravix::kLogForwardHigh, __VA_ARGS__)

namespace ravix::hprt {

enum class HeapType : uint32_t { Default = 0, Llc = 1, Unvalidated = 2 };
enum class HeapId : uint8_t { None = 0, User = 1, General = 2 };
enum class PageType : uint8_t { HeapSection = 0, Loader = 1 };

inline constexpr uint64_t kDefaultGrowSize = 512 * kKiB;
inline constexpr int32_t kMaxAddedSections = MEM_HEAP_SECTIONS_MAX - 1;

// Memory that waits to go back to the application processor.
struct mem_gc_node : ListNode<> {
  uint32_t address;
  uint32_t size;
  PageType mem_page_type;
};

struct Collector {
  // Guarded by the descriptor's lock.
  List<mem_gc_node> queue;
  uint64_t queued_bytes = 0;
  uint32_t queued_count = 0;
  uint32_t passes = 0;
  bool exit = false;

  kavo_sem_t wake{};

  Mutex control;             // guards what follows; taken before all other locks
  kavo_thread_t thread = 0;  // 0 unless it runs
  void* stack = nullptr;     // kept for the next start
};

struct mem_heap_desc {
  HeapType heap_type = HeapType::Default;
  HeapId heap_id = HeapId::None;
  StartGate start;
  RecursiveMutex lock;

  Mutex grow_mutex;  // guards the flag, and changes of the size
  kavo_cond_t grow_finished{};
  bool grow_in_progress = false;
  std::atomic<uint64_t> grow_size = 0;

  std::atomic<int32_t> added_sections = 0;
  std::atomic<int32_t> claimed_slots = 0;  // those, and the sections about to be added

  Collector collector;
  mem_heap_type engine{};
};

extern mem_heap_desc uHeap;            // the modules'
extern mem_heap_desc threadStackPool;  // the general heap
extern mem_heap_desc lHeap;            // in last-level-cache memory
extern mem_heap_desc dl_heap;          // the loader's pages; it has no use for its engine
extern mem_heap_type rpcHeap;          // the framework heap, which never grows

// Starts a descriptor or logs that `step` failed in the entry point `entry`.
[[gnu::cold]] bool start_for(mem_heap_desc& desc, int (*start)(), const char* entry,
                             const char* step);

}  // namespace ravix::hprt
