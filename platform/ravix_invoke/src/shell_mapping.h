// Mapping that the shell does by itself, for the kinds of PD that the root PD allows to. In a user
// PD each of these is refused as soon as it comes to map or unmap.
#pragma once

#include <cstdint>
#include <span>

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

// Notes whether the pages of a pool record are in a physical pool.
[[nodiscard]] int ravix_invoke_validate_pool_page(invoke_process& proc, uint64_t physical,
                                                  uint64_t length, bool in_pool);

// A deferred unmap. The first step moves a map that nobody uses aside, in the name of an
// invocation. The second unmaps all that the invocation moved or, with `keep`, puts it back.
[[nodiscard]] int ravix_invoke_user_map_cleanup(invoke_process& proc, int fd, uint64_t address,
                                                uint64_t length, uint64_t message_context);
// `handle_fds` are the invocation's handle arguments; their unused placeholders go too.
void ravix_unmap_fds_cleanup_list(invoke_process& proc, std::span<const int32_t> handle_fds,
                                  int client, uint64_t message_context, bool keep);

}  // namespace ravix
