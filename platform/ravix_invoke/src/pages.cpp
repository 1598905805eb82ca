// Recording the pages behind a call's buffers, and the descriptors behind its handles.
#include <utility>

#include "base/arithmetic.h"
#include "base/error.h"
#include "call.h"
#include "fd_maps.h"
#include "map_events.h"
#include "secure.h"
#include "static_maps.h"
#include "std/format.h"

namespace ravix {
namespace {

uint32_t stream_id_of(const Call& call) {
  if (!call.data.pages.empty() && call.data.pages[0].addr != 0)
    return iova_stream_id(call.data.pages[0].addr);
  if (call.ctx.header_set) return call.ctx.header_set->stream_id;
  return iova_stream_id(call.copied_area.physical);
}

// Visits the ranges in table order, in which a mapped range comes before those that hang on it.
// The shell built the table, or checked the driver's along with the rest of the working copy, so
// each range that places a buffer names one, and each mapping's pages are in the page list.
class PageWalk {
 public:
  PageWalk(Call& call, LineLog line_log)
      : call_(call),
        line_log_(line_log),
        driver_mapped_(call.thread_buffer_mode()),
        places_buffers_(!driver_mapped_ || in_secure_state(call.process())) {}

  [[nodiscard]] int visit(const buf_range& range) {
    switch (range.type) {
      case RangeType::Mapped:
        return record(range);
      case RangeType::Inside:
      case RangeType::Overlapping:
        return places_buffers_ ? place_in_mapping(range) : OMN_SUCCESS;
      case RangeType::InStaticMap:
        if (!driver_mapped_) place_in_static_map(range);
        return OMN_SUCCESS;
      case RangeType::StaticMap:
        if (const static_map* map = static_map_of(range)) log("range static", range, map->start);
        return OMN_SUCCESS;
      default:
        return OMN_SUCCESS;
    }
  }

 private:
  int record(const buf_range& range) {
    const invoke_process& proc = call_.process();
    const uint8_t cache_attr =
        range.argument < call_.input_count() ? proc.input_cache_attr : proc.output_cache_attr;
    uint32_t& pv = call_.args[range.argument].buf.pv;
    const uint32_t hint = pv;
    for (const PageEntry& entry : call_.data.pages.subspan(range.pgidx, range.num)) {
      const PageEntry page{entry.addr, range.map_end - range.start_vaddr};
      uint64_t address = 0;
      RAVIX_TRY(ravix_invoke_map(proc, call_.ctx.argument_set, &address, range.flags, cache_attr,
                                 page, hint));
      address = align_down(address, kPageSize);
      if (places_buffers_) pv = address;
      mapping_end_ = address + page.size;
      log("range mapping create", range, address);
    }
    return OMN_SUCCESS;
  }

  // Where the shell places a dependent range, its offset counts back from the end of the mapping.
  int place_in_mapping(const buf_range& range) {
    if (mapping_end_ <= range.v_offset) return OMN_ERR_BADHEADER;
    place("range full overlap", range, mapping_end_ - range.v_offset);
    return OMN_SUCCESS;
  }

  void place_in_static_map(const buf_range& range) {
    place("range static overlap", range, static_map_of(range)->start + range.v_offset);
  }

  void place(const char* what, const buf_range& range, uint64_t address) {
    call_.args[range.argument].buf.pv = address;
    log(what, range, address);
  }

  void log(const char* what, const buf_range& range, uint64_t address) const {
    if (!line_log_) return;
    char line[128];
    RAVIX_SNPRINTF(line, sizeof(line), "%s: tid %u, range %u, 0x%llx to 0x%llx at 0x%llx", what,
                   call_.msg.thread_id(), range.order, range.start_vaddr, range.end_vaddr, address);
    line_log_(line);
  }

  Call& call_;
  const LineLog line_log_;
  const bool driver_mapped_;
  const bool places_buffers_;  // the driver's addresses, if any, may not be the ones to use
  uint64_t mapping_end_ = 0;   // the DSP address at which the latest mapping ends
};

int register_handles(Call& call) {
  for (uint32_t index = call.buffer_count(); index < call.argument_count(); ++index) {
    if (index >= call.data.pages.size()) return OMN_ERR_BADHEADER;
    const RemoteArg64& arg = call.data.args[index];
    const auto handle = std::bit_cast<remote_dma_handle>(arg.pv);
    RAVIX_TRY(ravix_invoke_static_map_fd_alloc(
        call.process(), handle.fd, handle.offset, static_cast<uint32_t>(arg.len),
        call.data.pages[index], RAVIX_MAP_DMAHANDLE, Registration::ByCall));
    call.held_fds[call.held_fd_count++] = handle.fd;
  }
  return OMN_SUCCESS;
}

int record_arguments(Call& call, LineLog line_log, const char* caller) {
  const int code = [&] {
    PageWalk walk(call, line_log);
    for (const buf_range* range : call.ranges) RAVIX_TRY(walk.visit(*range));
    return register_handles(call);
  }();
  const invoke_msg& msg = call.msg;
  if (code) {
    return RAVIX_FAIL(code, "Error 0x%x : %s failed for pid %u, tid %u, handle 0x%x, sc 0x%x\n",
                      caller, msg.pid, msg.tid, msg.handle, msg.sc);
  }
  report_call_event(MapEventType::Map, msg);
  return OMN_SUCCESS;
}

int create_argument_set(invoke_ctx& ctx, uint32_t stream_id, int client) {
  if (ctx.argument_set) {
    ravix_mem_destroy(std::exchange(ctx.argument_set, nullptr));
    return OMN_ERR_BADSTATE;
  }
  if (!ctx.idle_set) return ravix_mem_create(stream_id, client, &ctx.argument_set);
  ctx.argument_set = std::exchange(ctx.idle_set, nullptr);
  ctx.argument_set->stream_id = stream_id;
  ctx.argument_set->client = client;
  return OMN_SUCCESS;
}

// Protected content must not leak: other memory is only read, or written through a checked copy.
int map_securely(ravix_mem* set, uint64_t* address, uint8_t range_flags, uint8_t cache_attr,
                 const PageEntry& page, uint64_t hint) {
  if (range_flags != kRangeIsBuffer && !(range_flags & kRangeHasOutput))
    return OMN_ERR_BADPERMISSION;
  if (range_flags == kRangeIsBuffer || hint == 0)
    return ravix_mem_map_page(set, address, KAVO_PERM_READ, cache_attr, page, hint);
  return ravix_mem_copy_map_page(set, address, range_flags, cache_attr, page, hint);
}

}  // namespace

int ravix_mem_virt_create(Call& call, int client) {
  const int code = create_argument_set(call.ctx, stream_id_of(call), client);
  if (!code) return OMN_SUCCESS;
  const invoke_msg& msg = call.msg;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed for pid %u, tid %u, handle 0x%x, sc 0x%x\n",
                    __func__, msg.pid, msg.tid, msg.handle, msg.sc);
}

int ravix_dsp_get_pages_user(Call& call) { return record_arguments(call, nullptr, __func__); }

int ravix_dsp_map_pages(Call& call, LineLog line_log) {
  return record_arguments(call, line_log, __func__);
}

int ravix_invoke_map(const invoke_process& proc, ravix_mem* set, uint64_t* address,
                     uint8_t range_flags, uint8_t cache_attr, const PageEntry& page,
                     uint64_t hint) {
  const int code = in_secure_state(proc) && !is_protected_memory(page.addr)
                       ? map_securely(set, address, range_flags, cache_attr, page, hint)
                       : ravix_mem_map_page(set, address, kReadWrite, cache_attr, page, hint);
  return code ? RAVIX_FAIL(code, "Error 0x%x: %s failed num pages %d\n", __func__, 1) : OMN_SUCCESS;
}

}  // namespace ravix
