// One invocation on its way through the shell, and the steps that it passes, in their order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp_ptr.h"
#include "ravix_invoke/invoke.h"
#include "ravix_invoke/process.h"
#include "remote.h"

namespace ravix {

struct static_map;

using RangeTable = std::span<dsp_ptr<buf_range>>;

// The application processor's description of the arguments, inside the working copy.
struct ArgumentData {
  std::span<RemoteArg64> args;
  std::span<BufferListEntry> buffers;
  std::span<PageEntry> pages;
};

inline constexpr uint32_t kMaxHandleArguments = REMOTE_SCALARS_HANDLES(UINT32_MAX);

struct Call {
  invoke_ctx& ctx;
  const invoke_msg msg;
  const AreaDescriptor* const area;
  const inv_buf* const buffer;

  // The shell's copy of the argument area, or the area itself when the shell mapped it.
  std::span<std::byte> header;
  AreaDescriptor copied_area{};  // where that copy came from

  // The working copy. `args` is set only once the rest has been checked.
  remote_arg* args = nullptr;
  RangeTable ranges;
  ArgumentData data;

  // The fd maps on which the call holds a reference. A skeleton may overwrite the handle arguments.
  std::array<int32_t, kMaxHandleArguments> held_fds;
  uint32_t held_fd_count = 0;

  Call(invoke_ctx& context, const invoke_msg& message, const AreaDescriptor* descriptor,
       const inv_buf* thread_buffer)
      : ctx(context), msg(message), area(descriptor), buffer(thread_buffer) {}

  [[nodiscard]] invoke_process& process() const { return *ctx.process; }
  // Whether the driver has mapped the buffers and built the working copy.
  [[nodiscard]] bool thread_buffer_mode() const { return area && buffer; }

  [[nodiscard]] uint32_t input_count() const { return REMOTE_SCALARS_INBUFS(msg.sc); }
  [[nodiscard]] uint32_t buffer_count() const { return REMOTE_SCALARS_BUFFERS(msg.sc); }
  [[nodiscard]] uint32_t argument_count() const { return REMOTE_SCALARS_LENGTH(msg.sc); }

  // nullptr when the area has no room for one.
  [[nodiscard]] ArgumentTrailer* trailer() const {
    if (header.size() < argument_area_size(msg.sc)) return nullptr;
    return reinterpret_cast<ArgumentTrailer*>(&header[trailer_offset(msg.sc)]);
  }
};

// Once the header is mapped: the static map on which the range holds a reference, if any.
[[nodiscard]] inline static_map* static_map_of(const buf_range& range) {
  return dsp_pointer<static_map>(range.static_map);
}

// Takes in the argument area, checks the working copy and holds the static maps that it names.
[[nodiscard]] int ravix_dsp_map_header(Call& call);
// Maps an area into a new header set, at `hint` unless that is 0.
[[nodiscard]] int ravix_mem_map_hdr_region(invoke_ctx& ctx, const PageEntry& page, uint64_t hint,
                                           uint64_t* address);

// Gives the context an empty argument set.
[[nodiscard]] int ravix_mem_virt_create(Call& call, int client);

// Both record the buffers' pages in the argument set and register the handle arguments. The first
// is for buffers that the driver has mapped; the second maps them.
using LineLog = void (*)(const char* line);
[[nodiscard]] int ravix_dsp_get_pages_user(Call& call);
[[nodiscard]] int ravix_dsp_map_pages(Call& call, LineLog line_log);
// Maps or records one page, through a private copy where the secure state demands it.
[[nodiscard]] int ravix_invoke_map(const invoke_process& proc, ravix_mem* set, uint64_t* address,
                                   uint8_t range_flags, uint8_t cache_attr, const PageEntry& page,
                                   uint64_t hint);

// Completes the remote_arg array, and marks what must be invalidated.
[[nodiscard]] int get_remote_args(Call& call);
[[nodiscard]] int ravix_invalidate_input_buffers(uint32_t sc, const remote_arg* args);

// Marks the output buffers for flushing, and writes back the mappings of output handles.
int put_remote_args(Call& call);
// Carries out all the marks of the call.
void ravix_invoke_cache_clean(Call& call);
// Drops the call's references, and reports the descriptors that nobody uses any more.
void ravix_dsp_unmap_pages(Call& call);

}  // namespace ravix
