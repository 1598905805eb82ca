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
  // The mapping of `extent`, held for the call until `end_use`; its address is 0 when it cannot be
  // mapped.
  [[nodiscard]] virtual kavo_host::Use use(chip::Extent extent) = 0;
  virtual void end_use(const kavo_host::Use& use) = 0;

 protected:
  ~Mapper() = default;
};

class ArgumentMappings final : public Mapper {
 public:
  [[nodiscard]] kavo_host::Use use(chip::Extent extent) override;
  void end_use(const kavo_host::Use& use) override { kavo_host::end_use(use); }

  // Also removes what the shell had the root PD map at registration: it never unmaps those itself.
  // Whatever the request names, only the application's own memory goes, what it shares or lends to
  // the PD, and only what the PD does not hold itself. What a call uses goes when the call ends.
  void unmap(const UnmapRequest& request);

 private:
  struct Kept {
    uint32_t address;
    uint64_t size;
  };

  void forget(std::span<const kavo_host::TakeBack> taken);

  std::mutex mutex_;                         // taken before Kavo's own locks
  std::unordered_map<uint64_t, Kept> kept_;  // by device address
};

}  // namespace ravix::transport
