// What the invocation layer keeps for the whole process: the memory that the application processor
// has handed over, and the settings that shape every call.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/lock.h"
#include "kavo/memory.h"
#include "wire/mapping.h"
#include "zlist/zlist.h"

namespace ravix {

struct fd_map;
struct ravix_timeline;
struct static_map;

struct MapLists {
  List<static_map> static_maps;
  List<static_map> pool_records;
  List<static_map> private_maps;
  List<fd_map> fd_maps;
};

// An argument area that stays mapped from call to call.
struct PersistentHeader {
  std::atomic<bool> mapped;
  uint64_t physical;
  uint64_t address;
  uint64_t size;
};

struct invoke_process {
  // Guards the lists, their records and the counts. It comes before a mapping set's lock, and is
  // never held across a reverse invocation.
  Mutex lock;
  MapLists live;
  static_map* protected_map = nullptr;
  uint32_t static_count = 0;
  std::atomic<uint32_t> fd_count = 0;  // also read without the lock, to keep calls off it

  std::atomic<uint8_t> input_cache_attr = KAVO_CACHE_WRITEBACK;
  std::atomic<uint8_t> output_cache_attr = KAVO_CACHE_WRITEBACK;
  std::atomic<int32_t> qos_latency = 0;
  std::atomic<bool> poll_mode = false;
  std::atomic<uint32_t> poll_timeout = 0;
  std::atomic<uint32_t> secure_state = 0;
  PersistentHeader header{};

  ravix_timeline* timeline = nullptr;  // the process runtime's; set before the first call
};

[[nodiscard]] int ravix_invoke_process_create(invoke_process** proc);
// Frees every map of the process, writing back those that are mapped. nullptr is ignored.
void ravix_invoke_process_destroy(invoke_process* proc);

// Each of the settings gives OMN_ERR_BADPTR without a process.
[[nodiscard]] int ravix_invoke_set_qos_latency(invoke_process* proc, int32_t latency);
[[nodiscard]] int ravix_invoke_update_poll_mode(invoke_process* proc, uint32_t enable,
                                                uint32_t timeout);
// Selector 0 is the attribute of output buffers; any other, that of inputs.
[[nodiscard]] int ravix_set_cache_attr(invoke_process* proc, uint32_t selector, uint32_t attribute);
[[nodiscard]] int ravix_get_cache_attr(invoke_process* proc, uint32_t selector, uint8_t* attribute);

inline constexpr uint32_t kSecureState = 1;
// The stream id of `*iova`, when given, is flushed along with every other from then on.
[[nodiscard]] int ravix_invoke_set_secure_state(invoke_process* proc, const uint64_t* iova,
                                                uint32_t state);

// A reference keeps the static map that starts at `address` from being destroyed. Both give
// OMN_ERR_NOMAPPING when no map covers the range.
[[nodiscard]] int ravix_invoke_mmap_addref(invoke_process* proc, uint32_t address, uint32_t length,
                                           uint32_t kind);
[[nodiscard]] int ravix_invoke_mmap_release(invoke_process* proc, uint32_t address,
                                            uint32_t length);

// The device address of the content-protected region; OMN_ERR_NOSUCH unless it has this size.
[[nodiscard]] int ravix_invoke_mmap_get_cpz_phys(invoke_process* proc, uint32_t size,
                                                 uint64_t* physical);

}  // namespace ravix
