// Mapping that the shell does by itself, for the kinds of PD that the root PD allows to. In a user
// PD each of these is refused as soon as it comes to map or unmap.
#pragma once

#include <cstdint>

#include "ravix_invoke/process.h"

namespace ravix {

// Keeps one argument area mapped for all calls.
[[nodiscard]] int ravix_invoke_premap_persistent_header(invoke_process& proc, uint32_t pid,
                                                        const PageEntry& page);
void ravix_unmap_persistent_header(invoke_process& proc);

// Lists a static map by its device address, without mapping it. Other kinds are ignored.
[[nodiscard]] int ravix_invoke_static_map_add(invoke_process& proc, int fd, MapKind kind,
                                              uint64_t caller_address, const PageEntry& page);

// Map and unmap, for the driver client `client`, a buffer that is registered with the process: by
// `fd` unless that is negative, or else by its device address.
[[nodiscard]] int ravix_invoke_static_map_validate_and_map(invoke_process& proc, int fd,
                                                           const PageEntry& page, int client,
                                                           uint64_t* address);
[[nodiscard]] int ravix_invoke_validate_and_unmap(invoke_process& proc, int fd,
                                                  const PageEntry& page, int client,
                                                  uint64_t address);

}  // namespace ravix
