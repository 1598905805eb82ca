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

// Who holds a record, each kind told apart, so that each lets go only of what it took. All of it
// is guarded by the process lock.
struct FdHolders {
  // The application's map request, which registered the buffer or completed a call's placeholder.
  // Its unmap request ends it; so does the shell when it gives a placeholder's registration back.
  // A placeholder whose registration ends has neither pages nor mapping any more.
  bool registration;
  // The map request's use of the mapping, for a kind mapped at registration. Only its unmap
  // request ends it.
  bool request_mapping;
  uint32_t calls;     // running calls that pass the descriptor, each until it ends
  uint32_t mappings;  // modules' mappings, each create until its destroy
  uint32_t gets;      // gets that took a reference, each until its put
  uint32_t taken;     // by packets that the PD read, each until a packet that it writes drops it
  uint32_t lent;      // by packets that the PD wrote, each until the application gives it back
  uint32_t holds;     // queues' holds on the memory that they live in, each until its release
};

// A record and its mapping stay while anyone holds them:
//   - The first of the mapping's holders maps the whole buffer, completing a placeholder first.
//     When the last of them leaves a placeholder, its registration goes back to the application,
//     and the mapping with it. Of other kinds, a module's last destroy unmaps, unless the kind is
//     mapped at registration or the registration and a call, or two calls, still hold the record.
//   - An unmap request ends its registration only when nobody else holds the record; of a
//     placeholder, the calls do not count, and it stays for them until they end.
//   - Whoever leaves a record held by nobody, with nobody having a turn on it, frees it, and ends
//     its mapping in the same step: an unmap request, the end of a call, the process's end.
// A record that a call made is no registration, and an unmap request does not remove it.
struct fd_map : ListNode<> {
  FdHolders held{};

  int32_t fd;
  MapKind flags;
  uint32_t offset;        // of the buffer in the descriptor's memory
  uint64_t length;        // as registered, and once it has pages no more than they hold past it
  AddressRange physical;  // empty while a placeholder is not completed
  AddressRange dsp;       // empty, like `set`, while it is not mapped
  SetPtr set;
  bool placeholder;  // made without a device address; stays true once completed
  // Completed by the application at the shell's asking, rather than by a map request of its own:
  // the registration is then the shell's to give back once nobody holds it.
  bool asked_for;

  // Work on the record that has to let go of the process lock is done in turns: one at a time
  // asks the application to register the buffer or to take that back, and one at a time has the
  // root PD map it. The two are apart, because the application, while it is being asked, may send
  // a map request for the same record, which maps it.
  bool asking;
  bool mapping;
  uint32_t in_progress;  // threads that have or await a turn; they keep the record alive
  kavo_cond_t turn_ended;
};

// Whether the kind is mapped by its map request, and stays so whatever its other users do.
[[nodiscard]] constexpr bool is_mapped_at_registration(uint32_t kind) {
  return kind == RAVIX_MAP_FD || kind == RAVIX_MAP_FD_EXTENDED;
}

// Those who use the mapping.
[[nodiscard]] inline uint32_t mapping_holders(const fd_map& map) {
  const FdHolders& held = map.held;
  return held.request_mapping + held.mappings + held.gets + held.taken + held.lent + held.holds;
}

[[nodiscard]] inline bool is_held(const fd_map& map) {
  return map.held.registration || map.held.calls != 0 || mapping_holders(map) != 0;
}

// The caller of these two holds the process lock.
[[nodiscard]] inline fd_map* find_fd_map(const invoke_process& proc, int fd) {
  return proc.live.fd_maps.find_if([fd](const fd_map& map) { return map.fd == fd; });
}
[[nodiscard]] RpcPtr<fd_map> unlink_fd_map(invoke_process& proc, fd_map& map);

// Whether nobody holds the record or has a turn on it, so that whoever saw that may free it.
[[nodiscard]] inline bool is_unused(const fd_map& map) {
  return !is_held(map) && map.in_progress == 0;
}

// Ends the registration: a placeholder loses its pages and its kind, and the mapping that nobody
// uses is handed to the caller to end. The caller holds the process lock.
[[nodiscard]] SetPtr end_registration(fd_map& map, AddressRange& mapped);

// Frees a record that is no longer on the list, and ends its mapping if it has one.
void free_fd_map(RpcPtr<fd_map> map);

// Once nobody maps a completed placeholder, gives its registration back to the application, and
// its mapping goes. The caller holds the process lock, which this lets go of meanwhile.
[[nodiscard]] int return_registration(invoke_process& proc, fd_map& map, const char* caller);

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

// A packet's references, all or none; see ravix_buffer_refs.
[[nodiscard]] int ravix_invoke_static_map_fd_find(invoke_process& proc, std::span<BufferUse> uses,
                                                  const BufferUseCheck* check, size_t& at);
// Gives back what drops of references let go of, once nobody maps it. Takes the process lock.
[[nodiscard]] int ravix_invoke_static_map_fd_let_go(invoke_process& proc,
                                                    std::span<const int> dropped);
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
