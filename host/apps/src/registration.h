// Telling the PD of shared memory and taking that back, through the process-group interface.
#pragma once

#include <cstdint>
#include <memory>

#include "connection.h"

namespace ravix::apps {

// `address` gets the PD's answer: see Mapping::address().
[[nodiscard]] int register_memory(Connection& connection, const Allocation& allocation,
                                  uint32_t kind, uint64_t& address);

// Also removes the PD's mapping, which the shell leaves behind.
[[nodiscard]] int unregister_memory(Connection& connection, const Allocation& allocation,
                                    uint32_t kind, uint64_t address);

}  // namespace ravix::apps
