// A module of ravix_fault_shell that counts what the PD holds. The sanitizers cannot see into the
// shell's heaps, so this is how a leak shows.
#pragma once

#include <cstdint>

#include "idl/method.h"

namespace ravix::test::census {

inline constexpr char kName[] = "census";

// The worker pool keeps a few threads and jobs for later, as many as the timing once asked for.
// Those are left out.
struct Holdings {
  // Bytes in use.
  uint32_t user_heap;
  uint32_t shell_heaps;  // the framework and general heaps: a message buffer may lie in either

  uint32_t mappings;
  uint32_t threads;  // Kavo's, until they are joined
  uint32_t driver_handles;

  // As Linux counts them.
  uint32_t tasks;
  uint32_t descriptors;

  bool operator==(const Holdings&) const = default;
};

inline constexpr idl::Method<Holdings*> kTake{0};

// In the PD. It walks the heaps, and stops the PD at a damaged block.
Holdings take();

}  // namespace ravix::test::census
