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

// Zero-filled, writable memory that only this process sees.
[[nodiscard]] uint32_t map_private(uint64_t size);

// Maps the pages that `extent` touches and returns the first page's address. A `requested` address
// must be free, or lie in a range that kavo_mem_mmap4 reserved. The DSP's own memory, and memory
// lent for the PD's own use, are mapped from the PD's own memory; other memory of the
// application's is shared with it.
[[nodiscard]] uint32_t map_physical(chip::Extent extent, uint32_t perm, uint32_t requested = 0);
// The same for memory that the application shares or lends, mapped for its sake: 0 unless all of
// `extent` is the application's memory, and none of it is lent for the PD's own use or mapped by
// the host outside the window (see reserve_for_host). The application may take such a mapping back.
[[nodiscard]] uint32_t map_lent(chip::Extent extent, uint32_t perm, uint32_t requested = 0);
// The same for a record of the root PD's, which only `unmap_record` ends, whatever the application
// asks. The memory stays shared with the application.
[[nodiscard]] uint32_t map_record(chip::Extent extent, uint32_t perm, uint32_t requested,
                                  int32_t fd);
// The same for memory lent for the PD's own code and heaps, which is the PD's alone from here
// until `unmap_record` ends the mapping: what the application writes to its copy does not reach it,
// and none of the PD's bytes reach the application, then or later. Refused unless all of it is
// memory that the application may lend: no pool holds, no mapping shows and the host uses none of
// it.
[[nodiscard]] uint32_t map_borrowed_record(chip::Extent extent, uint32_t perm, uint32_t requested,
                                           int32_t fd);
// Ends the mapping made for the record of `fd` whose first page holds `address`, if `size` bytes
// from there lie in it. False when there is none: another mapping at the address is not touched.
bool unmap_record(int32_t fd, uint32_t address, uint64_t size);

// Application memory that the host layer maps outside the window, as the channel: no loan may
// take any of it.
void reserve_for_host(chip::Extent extent);

[[nodiscard]] std::optional<Mapping> find_mapping(uint32_t address);

// Ends the whole mapping that contains `address`; false when there is none, or when it is a
// record's, which only `unmap_record` ends.
bool unmap_containing(uint32_t address);

// A call's hold on a mapping, from its delivery to its answer. A mapping that is ended meanwhile,
// in whole or in part and by whoever ends it, keeps its pages and addresses until the last such
// hold is let go.
struct Use {
  uint32_t address = 0;  // of the mapping; 0 when there is no hold
  uint32_t size = 0;     // of the mapping when the hold began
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
// What the application takes back. Each touches mappings of its memory only, and says what it did
// with each: only those mapped for its sake go.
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
// How many of those have any of `pages` behind them (device addresses, as the chip's RAM is lent).
[[nodiscard]] size_t ram_mapping_count(chip::Extent pages);

// Adds lent memory to KAVO_POOL_HLOS, and takes it out again. Both return Kavo's code. Adding
// fails unless all of it is memory that the application may lend (see map_borrowed_record). From
// then on until its removal it is the PD's alone, as a borrowed record's memory is. Removal fails
// while any of it is mapped.
[[nodiscard]] int pool_add_pages(chip::Extent extent);
[[nodiscard]] int pool_remove_pages(chip::Extent extent);

}  // namespace ravix::kavo_host
