// The PD's address space as the root PD and the transport need it.
//
// Every mapping, stack and heap lies in one window below 2 GiB, so that its addresses fit 32 bits.
// Sizes are rounded up to pages and `perm` is KAVO_PERM_*. Address 0 means failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "chip/ram.h"

namespace ravix::kavo_host {

struct Mapping {
  uint32_t address = 0;
  uint32_t size = 0;
  uint64_t iova = 0;  // of the first page; 0 when no part of the chip's RAM is behind it
};

// Who ends a mapping of lent memory. Whoever ends it, it stays while a call uses it (see Use).
enum class Keeper : uint8_t {
  Pd,           // the PD, by its own unmap or the root PD's unmap of the record it was made for
  Application,  // also the application, when it takes the memory back
};

// Zero-filled, writable memory that only this process sees.
[[nodiscard]] uint32_t map_private(uint64_t size);

// Maps the pages that `extent` touches and returns the first page's address. A `requested` address
// must be free, or lie in a range that kavo_mem_mmap4 reserved.
[[nodiscard]] uint32_t map_physical(chip::Extent extent, uint32_t perm, uint32_t requested = 0);
// The same for memory that the application shares or lends, mapped for its sake: 0 unless all of
// `extent` is the application's memory. The application may take such a mapping back.
[[nodiscard]] uint32_t map_lent(chip::Extent extent, uint32_t perm, uint32_t requested = 0);
// The same for a record of the root PD's, which only `unmap_record` ends. Such records, and lent
// pages that KAVO_POOL_HLOS hands out, are the PD's to end, whatever the application asks.
[[nodiscard]] uint32_t map_record(chip::Extent extent, uint32_t perm, uint32_t requested,
                                  int32_t fd);
// Ends the mapping made for the record of `fd` whose first page holds `address`, if `size` bytes
// from there lie in it. False when there is none: another mapping at the address is not touched.
bool unmap_record(int32_t fd, uint32_t address, uint64_t size);

[[nodiscard]] std::optional<Mapping> find_mapping(uint32_t address);

// Removes the whole mapping that contains `address`; false when there is none.
bool unmap_containing(uint32_t address);

// A call's hold on a mapping, from its delivery to its answer. A mapping that is ended meanwhile
// keeps its pages and addresses until the last such hold is let go.
struct Use {
  uint32_t address = 0;  // of the mapping; 0 when there is no hold
  uint64_t serial = 0;   // which mapping at that address
};
// A hold on the mapping that starts at `address`; none when there is no such mapping.
[[nodiscard]] Use use(uint32_t address);
void end_use(const Use& use);

// What became of a mapping that the application asked to take back.
enum class TakenBack : uint8_t {
  Removed,
  WhenUnused,  // it goes when the last call that uses it ends
  Kept,        // the PD's to end: it stays
};
struct TakeBack {
  Mapping mapping;
  TakenBack outcome;
};
// What the application takes back. Each touches lent mappings only, and says what it did with each.
// The whole lent mapping that contains `address`:
std::optional<TakeBack> take_back_containing(uint32_t address);
// Every lent mapping of any page of `extent`, but those that start at a `spared` address:
std::vector<TakeBack> take_back_physical(chip::Extent extent,
                                         std::span<const uint32_t> spared = {});

// How many mappings there are, threads' stacks included.
[[nodiscard]] size_t mapping_count();
// How many mappings have the chip's RAM behind them. Threads' stacks and other private memory,
// which come and go with the PD's own threads, are left out.
[[nodiscard]] size_t ram_mapping_count();

// Adds lent memory to KAVO_POOL_HLOS, and takes it out again. Both return Kavo's code. Adding
// fails unless all of it is the application's, and no pool holds or mapping shows any of it.
// Removal fails while any of it is mapped.
[[nodiscard]] int pool_add_pages(chip::Extent extent);
[[nodiscard]] int pool_remove_pages(chip::Extent extent);

}  // namespace ravix::kavo_host
