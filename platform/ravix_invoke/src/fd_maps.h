// Fd maps: the buffers that the application shares by descriptor, and their one DSP mapping each.
//
// A call may pass a descriptor without saying where its buffer is. That leaves a placeholder, which
// its first user completes by asking the application, and which its last user gives back.
#pragma once

#include "base/heap.h"
#include "ravix_invoke/buffer_ref.h"
#include "ravix_invoke/process.h"
#include "region.h"

namespace ravix {

// How a record is referred to. All of it but `turn_ended` is guarded by the process lock.
//
//   refs   All references. A record starts with one: its registration's or, for a record that a
//          call made, that call's. Each call that passes the descriptor takes one and drops it when
//          it ends; each user holds one; a queue's packets take and drop them through
//          ravix_buffer_ref, and a queue holds one on the buffer that it lives in.
//   registered  One of the references is the registration's: that of the application's map
//          request, which registered the buffer or completed a call's placeholder. Its unmap
//          request drops it; so does the shell when it gives a placeholder's registration back.
//          A placeholder whose registration ends has neither pages nor mapping any more.
//   users  The references that use the DSP mapping: each create until its destroy, and each get
//          that takes a reference until its put. The first user maps the whole buffer, completing
//          a placeholder first. A destroy that leaves no user unmaps it, unless more than one
//          reference remains on a record that is not a placeholder, or the kind is mapped at
//          registration. Once a placeholder has no user, its registration goes back to the
//          application.
//   holds  The references that queues hold. Only their release drops them.
//   request_user  One of the users is the map request that registered a kind mapped at
//          registration. Only its unmap request drops that user; modules drop the others.
//
// No packet drops one of the pinned references, nor a hold. A record is freed by whoever leaves it
// without references while nobody has a turn on it:
//   - by an unmap request, once no reference but the registration's is left; of a placeholder, the
//     calls' references do not count, and it stays for them until they end;
//   - by the end of a call;
//   - by a deferred unmap, which moves it aside once no reference is left but those that the unmap
//     request gives back and nobody has a turn on it, and at the end drops the uncompleted
//     placeholders of the call's handle arguments that nobody else refers to;
//   - with its process.
// A record that a call made is no registration, and an unmap request does not remove it.
struct fd_map : ListNode<> {
  uint32_t refs = 1;
  bool registered;
  uint32_t users;
  uint32_t holds;
  bool request_user;

  int32_t fd;
  MapKind flags;
  uint32_t offset;  // of the buffer in the descriptor's memory
  uint64_t length;
  AddressRange physical;  // empty while a placeholder is not completed
  AddressRange dsp;       // empty, like `set`, while it is not mapped
  SetPtr set;
  bool placeholder;  // made without a device address; stays true once completed

  // Work on the record that has to let go of the process lock is done in turns: one at a time
  // asks the application to register the buffer or to take that back, and one at a time has the
  // root PD map it. The two are apart, because the application, while it is being asked, may send
  // a map request for the same record, which maps it.
  bool asking;
  bool mapping;
  uint32_t in_progress;  // threads that have or await a turn; they keep the record alive
  kavo_cond_t turn_ended;

  uint64_t message_context;  // of the invocation that moved it to the cleanup list
};

// Whether the kind is mapped by its map request, and stays so whatever its other users do.
[[nodiscard]] constexpr bool is_mapped_at_registration(uint32_t kind) {
  return kind == RAVIX_MAP_FD || kind == RAVIX_MAP_FD_EXTENDED;
}

// The users that a module may drop: all but the map request's.
[[nodiscard]] inline uint32_t module_users(const fd_map& map) {
  return map.users - map.request_user;
}

// The references that an unmap request gives back: the registration's and, while the map request
// is a user, that user's.
[[nodiscard]] inline uint32_t registration_references(const fd_map& map) {
  return 1u + map.request_user;
}

// The references that no packet may drop: the registration's, and that of the user who made the
// mapping, which for a kind mapped at registration is the map request until its unmap request. A
// placeholder's first reference is its call's, and once completed it has the registration's too.
[[nodiscard]] inline uint32_t pinned_references(const fd_map& map) {
  const uint32_t pinned = is_mapped_at_registration(map.flags) ? registration_references(map) : 2;
  return pinned + (map.placeholder && map.registered);
}

// The caller of these two holds the process lock.
[[nodiscard]] inline fd_map* find_fd_map(const invoke_process& proc, int fd) {
  return proc.live.fd_maps.find_if([fd](const fd_map& map) { return map.fd == fd; });
}
[[nodiscard]] RpcPtr<fd_map> unlink_fd_map(invoke_process& proc, fd_map& map);

// Whether nothing refers to the record any more, so that whoever saw that may free it.
[[nodiscard]] inline bool is_unused(const fd_map& map) {
  return map.refs == 0 && map.in_progress == 0;
}

// Ends the registration's reference: a placeholder loses its pages and its kind, and the mapping
// that nobody uses is handed to the caller to write back. The caller holds the process lock.
[[nodiscard]] SetPtr end_registration(fd_map& map, AddressRange& mapped);

// ---- Registration ----

enum class Registration {
  ByRequest,  // registers the descriptor or completes its placeholder; else OMN_ERR_ALREADY
  ByCall,     // takes a reference on a known descriptor
};

[[nodiscard]] int ravix_invoke_static_map_fd_alloc(invoke_process& proc, int fd, uint32_t offset,
                                                   uint64_t length, const PageEntry& page,
                                                   MapKind kind, Registration mode);
// Removes the registration and its mapping; of a placeholder, only the mapping.
[[nodiscard]] int ravix_invoke_static_map_fd_free(invoke_process& proc, int fd);

[[nodiscard]] int ravix_invoke_static_map_fd_find(invoke_process& proc, int fd, BufferRef operation,
                                                  uint32_t* address, uint32_t* length,
                                                  uint32_t* stream_id);
[[nodiscard]] int ravix_invoke_fd_getinfo(invoke_process& proc, int fd, uint32_t* length);

// ---- Users ----

// Who takes or leaves a mapping. The map request counts as a user at most once.
enum class FdUser { Module, MapRequest };

struct FdMapping {
  int fd;
  uint64_t requested_address;  // 0 for any
  uint64_t size;
  uint32_t flags;
  int32_t offset;
  uint8_t permission;
  uint8_t cache_attr;
};

// The mapping that a module asks for with a ZAL_PROT_* word.
[[nodiscard]] FdMapping fd_mapping_for(int fd, uint64_t size, uint32_t prot, uint32_t flags,
                                       int32_t offset);

// Adds a user, and maps the whole buffer if it is the first. `*address` gets that of the offset.
[[nodiscard]] int ravix_invoke_fd_mmap_create(invoke_process& proc, const FdMapping& request,
                                              uint64_t* address, FdUser user = FdUser::Module);
// Drops a user of `fd`, or with -1 of the mapping that contains the range. The last one unmaps.
[[nodiscard]] int ravix_invoke_fd_mmap_destroy(invoke_process& proc, int fd, uint64_t address,
                                               uint64_t length, FdUser user = FdUser::Module);

// Every output may be nullptr. Asking for the device address completes a placeholder.
struct FdOutputs {
  uint64_t* address;  // 0 while it is not mapped
  uint64_t* physical;
  uint32_t* kind;
  uint64_t* length;
};

// Reports on a descriptor, and with `take_reference` becomes its user until the put.
[[nodiscard]] int ravix_invoke_fd_mmap_get(invoke_process& proc, int fd, const FdOutputs& outputs,
                                           bool take_reference);
[[nodiscard]] int ravix_invoke_fd_mmap_put(invoke_process& proc, int fd);

}  // namespace ravix
