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
// must be free, or lie in a range that kavo_mem_mmap4 reserved.
[[nodiscard]] uint32_t map_physical(chip::Extent extent, uint32_t perm, uint32_t requested = 0);
// The same for memory that the application shares or lends, mapped for its sake: 0 unless all of
// `extent` is the application's memory. Such mappings, and those of lent pages that KAVO_POOL_HLOS
// hands out, are all that the application may take back (the unmap_lent calls below).
[[nodiscard]] uint32_t map_lent(chip::Extent extent, uint32_t perm, uint32_t requested = 0);

[[nodiscard]] std::optional<Mapping> find_mapping(uint32_t address);

// Removes the whole mapping that contains `address`; false when there is none.
bool unmap_containing(uint32_t address);
// Removes every mapping of any page of `extent`.
void unmap_physical(chip::Extent extent);

// What the application takes back. Each touches lent mappings only, and returns those it removed.
// The whole lent mapping that contains `address`:
std::optional<Mapping> unmap_lent_containing(uint32_t address);
// Every lent mapping of any page of `extent`, but those that start at a `spared` address:
std::vector<Mapping> unmap_lent_physical(chip::Extent extent,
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
