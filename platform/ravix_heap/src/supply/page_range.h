// Physical pages, and the way to them from an address of the PD.
#pragma once

#include <cstdint>

#include "base/arithmetic.h"
#include "kavo/memory.h"
#include "kavo/system.h"
#include "wire/iova.h"

namespace ravix::hprt {

struct PageRange {
  uint32_t ppn;  // the first page's number
  uint32_t pages;
  uint8_t sid;

  [[nodiscard]] static constexpr PageRange of(uint64_t iova, uint32_t length) {
    return {static_cast<uint32_t>(iova / kPageSize),
            static_cast<uint32_t>(align_up<uint64_t>(length, kPageSize) / kPageSize),
            iova_stream_id(iova)};
  }

  [[nodiscard]] constexpr uint64_t physical() const { return uint64_t{ppn} * kPageSize; }
  [[nodiscard]] constexpr uint64_t iova() const { return make_iova(physical(), sid); }
  [[nodiscard]] constexpr uint64_t size() const { return uint64_t{pages} * kPageSize; }
  [[nodiscard]] constexpr uint64_t end() const { return uint64_t{ppn} + pages; }

  [[nodiscard]] constexpr bool contains(const PageRange& other) const {
    return overlaps(other) && ppn <= other.ppn && other.end() <= end();
  }
  [[nodiscard]] constexpr bool overlaps(const PageRange& other) const {
    return sid == other.sid && ppn < other.end() && other.ppn < end();
  }
  bool operator==(const PageRange&) const = default;
};

// Both fields are 0 when the lookup fails; the stream id also for memory that was not lent.
struct Physical {
  uint64_t address = 0;
  uint8_t sid = 0;
  int lookup_code = KAVO_EOK;

  [[nodiscard]] static Physical behind(uint64_t address) {
    Physical found;
    found.lookup_code =
        kavo_lookup_physaddr_64_2(address, kavo_process_get_id(), &found.address, &found.sid);
    return found;
  }

  [[nodiscard]] uint64_t iova() const { return make_iova(address, sid); }
};

}  // namespace ravix::hprt
