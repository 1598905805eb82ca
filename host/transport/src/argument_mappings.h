// The driver's mappings of the memory in which arguments arrive. Each is made on first use and kept
// until the application gives the memory up, so that a steady stream of calls maps nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>

#include "chip/ram.h"
#include "kavo_host/address_space.h"
#include "transport/link.h"

namespace ravix::transport {

// Where a call's memory appears in the PD. Tests stand in for the driver's own mappings.
class Mapper {
 public:
  // The DSP address of `extent`, or 0 when it cannot be mapped.
  [[nodiscard]] virtual uint32_t address_of(chip::Extent extent) = 0;

 protected:
  ~Mapper() = default;
};

class ArgumentMappings final : public Mapper {
 public:
  [[nodiscard]] uint32_t address_of(chip::Extent extent) override;

  // Also removes what the shell had the root PD map: it never unmaps those itself. Whatever the
  // request names, only the application's own memory goes: what it shares, or lends to the PD.
  void unmap(const UnmapRequest& request);

 private:
  struct Kept {
    uint32_t address;
    uint64_t size;
  };

  void forget(std::span<const kavo_host::Mapping> removed);

  std::mutex mutex_;                         // taken before Kavo's own locks
  std::unordered_map<uint64_t, Kept> kept_;  // by device address
};

}  // namespace ravix::transport
