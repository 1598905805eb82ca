// The books of the window: which addresses are mapped or reserved, and what memory is behind them.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "chip/extent_allocator.h"
#include "kavo/memory.h"
#include "kavo_host/address_space.h"

namespace ravix::kavo_host {

enum Pool : kavo_mem_pool_t { kDefaultPool, kHlosPool, kIslandPool, kPreloadPool, kPoolCount };

// The pages that a range touches.
chip::Extent whole_pages(chip::Extent range);

// Why a mapping is made. That says what memory backs it, who may end it, and what the application
// may take back. Whoever ends a mapping, it stays while a call uses it (see Use).
enum class Purpose : uint8_t {
  Own,             // private memory, or the DSP's own: the PD's own unmap ends it
  Host,            // memory of the application's that the host maps for the PD, shared
  Borrowed,        // lent pages that KAVO_POOL_HLOS hands out: the PD's own, until its unmap
  Lent,            // the application's, mapped for its sake: shared, and it may take it back
  Record,          // for a record of the root PD's: shared, and only unmap_record ends it
  BorrowedRecord,  // as Record, of memory lent for the PD's own use: the PD's own
};

// Each operation is atomic. Ranges are whole pages, and address 0 means failure.
class AddressSpace {
 public:
  AddressSpace();

  uint32_t reserve(uint64_t size, uint32_t requested);
  uint32_t map_private(uint64_t size);
  uint32_t map_physical(chip::Extent extent, uint32_t perm, uint32_t requested, Purpose purpose,
                        std::optional<int32_t> record = {});
  // Takes the memory from a pool, to which unmapping returns it. `preferred` is tried first.
  uint32_t map_from_pool(Pool pool, uint64_t size, uint32_t perm, uint32_t requested,
                         uint64_t preferred, bool& pool_is_full);

  // Ends the mappings in a range, cutting them where it must; false when none was mapped. Records
  // are left as they are.
  bool unmap(chip::Extent range);
  bool unmap_containing(uint32_t address);
  bool unmap_record(int32_t fd, uint32_t address, uint64_t size);
  std::optional<TakeBack> take_back_containing(uint32_t address);
  std::vector<TakeBack> take_back_physical(chip::Extent extent, std::span<const uint32_t> spared);
  Use use(uint32_t address);
  void end_use(const Use& use);
  // Ends the reservation that starts at `address`, with all that is mapped in it.
  bool unreserve(uint32_t address);

  bool protect(chip::Extent range, uint32_t perm);
  std::optional<Mapping> find(uint32_t address);
  size_t mapping_count();
  size_t ram_mapping_count(std::optional<chip::Extent> pages = {});

  // Lent memory joins a pool only if the application may lend all of it (see may_borrow).
  bool add_to_pool(Pool pool, chip::Extent extent);
  bool remove_from_pool(Pool pool, chip::Extent extent);
  void reserve_for_host(chip::Extent extent);

 private:
  struct Entry : Mapping {
    std::optional<Pool> pool;
    Purpose purpose = Purpose::Own;
    std::optional<int32_t> record;  // the descriptor of the root PD's record it is made for
    uint64_t serial = 0;
    uint32_t uses = 0;   // by calls
    bool ended = false;  // while calls still used it: it goes with the last
  };
  using Entries = std::map<uint32_t, Entry>;
  struct Reservation {
    uint64_t size;
    chip::ExtentAllocator unmapped;
  };

  // These expect the lock.
  chip::ExtentAllocator& owner_of(uint32_t address);
  uint32_t take_addresses(uint64_t size, uint32_t requested);
  bool may_borrow(chip::Extent physical);
  const chip::Ram* backing_of(chip::Extent extent, Purpose purpose);
  uint32_t place(chip::Extent extent, uint32_t perm, uint32_t requested, Entry entry);
  TakeBack take_back(Entries::iterator item);
  void end(Entries::iterator item);
  Entry* entry_at(uint64_t address);
  void split_at(uint64_t address);
  bool end_range(chip::Extent range);
  void release(const Entry& entry);

  const chip::Ram own_;  // the DSP's memory, and the PD's copy of what it borrows
  std::mutex mutex_;
  chip::ExtentAllocator window_;
  std::array<chip::ExtentAllocator, kPoolCount> pools_;
  // Physical pages of the application's, without stream ids, as sets: those lent for the PD's own
  // use (in a pool, mapped or not, or behind a borrowed record), and those that the host maps
  // outside the window.
  chip::ExtentAllocator borrowed_;
  chip::ExtentAllocator host_pages_;
  Entries mappings_;
  uint64_t last_serial_ = 0;
  std::map<uint32_t, Reservation> reservations_;
};

AddressSpace& address_space();

}  // namespace ravix::kavo_host
