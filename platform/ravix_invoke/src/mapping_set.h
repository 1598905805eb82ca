// Mapping sets: the pages that the PD shares with the application processor, and the cache work
// that is due on them. The data cache is not coherent with the other side, so ranges are marked
// while a call runs and the marks are carried out in one pass afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/lock.h"
#include "kavo/memory.h"
#include "ravix_invoke/cache.h"
#include "wire/mapping.h"
#include "zlist/zlist.h"

namespace ravix {

inline constexpr uint8_t kReadWrite = KAVO_PERM_READ | KAVO_PERM_WRITE;
// Added to the permission of a page that the shell mapped itself.
inline constexpr uint8_t kPermShellMapped = 8;
// The client word of a root-PD call that is made for the PD itself.
inline constexpr int kOwnClient = -1;

struct AddressRange {
  uint64_t start;
  uint64_t end;

  [[nodiscard]] uint64_t size() const { return end - start; }
};

// What is known of one span of pages. The region log keeps copies of it.
struct PageState {
  AddressRange va;          // of the private copy, if there is one
  AddressRange pa;          // with the stream id
  AddressRange flush;       // the union of all marks so far; they are never cleared
  AddressRange invalidate;  // likewise
  uint64_t source_va;       // what the private copy was made from
  PageEntry received;
  uint8_t permission;
  uint8_t cache_attr;
  bool copy_mapped;
  bool address_supplied;  // then the mapping is not the shell's to undo
};

struct ravix_mem;

struct mem_page : ListNode<>, PageState {
  ravix_mem* set;
};

struct SetTotals {
  uint64_t to_flush;
  uint64_t to_invalidate;
  uint64_t flushed;
  uint64_t invalidated;
  uint64_t committed;
  uint64_t invalidated_in_copies;
  uint32_t whole_flushes;
};

// Pages are added before a set is shared, and stay until its owner destroys it.
struct ravix_mem {
  uint32_t stream_id;
  int client;  // for the root PD's mapping calls; 0 for the PD itself
  List<mem_page> pages;
  List<mem_page> spare_pages;
  uint32_t copy_pages = 0;
  std::atomic<bool> clean = true;  // nothing is pending, whatever the marks say

  // Guards the pages' marks and what follows: many calls at once use the set of a long-lived map.
  Mutex lock;
  bool flush_all = false;
  SetTotals totals{};
};

[[nodiscard]] int ravix_mem_create(uint32_t stream_id, int client, ravix_mem** set);
// Unmaps what the shell mapped itself. nullptr is ignored.
void ravix_mem_destroy(ravix_mem* set);
// Leaves a set as new, but keeps a few page nodes, so that its next use allocates nothing.
void ravix_mem_reset(ravix_mem& set);

struct SetDeleter {
  void operator()(ravix_mem* set) const { ravix_mem_destroy(set); }
};
using SetPtr = std::unique_ptr<ravix_mem, SetDeleter>;

// Records a page at `hint`, or without one maps it first. `*address` gets its first byte's address.
[[nodiscard]] int ravix_mem_map_page(ravix_mem* set, uint64_t* address, uint8_t permission,
                                     uint8_t cache_attr, const PageEntry& page, uint64_t hint);
// Records a private copy of the page at `hint`. A flush commits the copy through the driver.
[[nodiscard]] int ravix_mem_copy_map_page(ravix_mem* set, uint64_t* address, uint8_t permission,
                                          uint8_t cache_attr, const PageEntry& page, uint64_t hint);

// These three ignore nullptr.
inline void ravix_mem_dirty(ravix_mem* set) {
  if (set) set->clean.store(false, std::memory_order_release);
}
inline void ravix_mem_clean(ravix_mem* set) {
  if (set) set->clean.store(true, std::memory_order_release);
}
void ravix_mem_set_flush_all(ravix_mem* set);

// The first recorded page that holds the whole range, if any.
[[nodiscard]] mem_page* ravix_mem_find_page(const ravix_mem& set, uint64_t address,
                                            uint64_t length);

// A mark must lie inside one recorded page: OMN_ERR_BADSTATE otherwise.
[[nodiscard]] int ravix_mem_set_flush(ravix_mem* set, uint64_t address, uint64_t length);
[[nodiscard]] int ravix_mem_set_inv(ravix_mem* set, uint64_t address, uint64_t length);

// Whether so much is marked that flushing the whole cache is cheaper. Adds the stream ids of a
// dirty set to `flags`, when given.
[[nodiscard]] bool ravix_mem_needs_flush_all(ravix_mem& set, StreamIdFlags* flags);

// Carry out the marks of one kind, or flush the whole cache in their place.
[[nodiscard]] int ravix_mem_sync_flush(ravix_mem& set);
[[nodiscard]] int ravix_mem_sync_inv(ravix_mem& set);

// One page's share of that, with its set's lock held. `skip` leaves the cache itself alone.
[[nodiscard]] int ravix_map_flush(mem_page& page, bool skip);
[[nodiscard]] int ravix_map_inv(mem_page& page, bool skip);

// Cache work that cannot wait. A clean set needs no invalidation.
int ravix_mem_inv_range(const ravix_mem& set, uint32_t address, uint32_t length);
int ravix_mem_flush_range(uint32_t address, uint32_t length);

}  // namespace ravix
