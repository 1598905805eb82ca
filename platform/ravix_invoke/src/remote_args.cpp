// The array that a skeleton receives, and the cache marks that its buffers need.
#include <cstring>

#include "base/arithmetic.h"
#include "base/error.h"
#include "call.h"
#include "fd_maps.h"
#include "static_maps.h"

namespace ravix {
namespace {

constexpr uint64_t kCacheLine = 32;

ravix_mem* set_of(const Call& call, const buf_range& range) {
  const static_map* map = static_map_of(range);
  return map && map->set ? map->set.get() : call.ctx.argument_set;
}

// The application may change the pages as soon as the call ends, so no line of them may stay.
int mark_input(ravix_mem* set, uint64_t start, uint64_t end) {
  const uint64_t first_page = align_down(start, kPageSize);
  return ravix_mem_set_inv(set, first_page, align_up(end, kPageSize) - first_page);
}

// Only the lines that an output shares with its neighbours hold bytes that are not the DSP's.
int mark_output_edges(ravix_mem* set, uint64_t start, uint64_t end) {
  if (!ravix_mem_find_page(*set, start, end - start)) return fail(OMN_ERR_BADSTATE);
  for (const uint64_t edge : {start, end}) {
    if (!is_aligned(edge, kCacheLine))
      RAVIX_TRY(ravix_mem_set_inv(set, align_down(edge, kCacheLine), kCacheLine));
  }
  return OMN_SUCCESS;
}

int complete_buffer(Call& call, const buf_range& range) {
  const RemoteArg64& source = call.data.args[range.argument];
  remote_buf& buffer = call.args[range.argument].buf;
  if (source.len == 0) {
    buffer = {};
    return OMN_SUCCESS;
  }
  const uint64_t start = buffer.pv + source.pv % kPageSize;
  if (!fits(start, source.len, UINT32_MAX)) return fail(OMN_ERR_BADPARM);
  buffer = {static_cast<uint32_t>(start), static_cast<uint32_t>(source.len)};

  ravix_mem* set = set_of(call, range);
  const auto mark = range.argument < call.input_count() ? mark_input : mark_output_edges;
  RAVIX_TRY(mark(set, start, start + source.len));
  ravix_mem_dirty(set);
  return OMN_SUCCESS;
}

// The call's cache clean does not reach fd maps, and the mapping may outlive the call by far.
void flush_output_handle(invoke_process& proc, int fd, const char* caller) {
  // The lock keeps the buffer's last user from destroying the set meanwhile.
  ScopedLock lock(proc.lock);
  const fd_map* map = find_fd_map(proc, fd);
  if (map && write_back(map->set.get(), map->dsp).mark_code) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error: %s: ravix_mem_sett_flush failed for start_vaddr=0x%llx, end_vaddr=0x%llx",
              caller, map->dsp.start, map->dsp.end);
  }
}

}  // namespace

int get_remote_args(Call& call) {
  for (const buf_range* range : call.ranges) {
    if (range->argument >= call.buffer_count()) continue;
    if (const int code = complete_buffer(call, *range)) {
      RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for sc 0x%x\n", code, __func__, call.msg.sc);
      return code;
    }
  }
  for (uint32_t index = call.buffer_count(); index < call.argument_count(); ++index)
    call.args[index].h64 = call.data.args[index].pv;
  return OMN_SUCCESS;
}

int ravix_invalidate_input_buffers(uint32_t sc, const remote_arg* args) {
  if (!args) return RAVIX_FAIL(OMN_ERR_BADPARM, "Error 0x%x: %s: failed", __func__);
  for (const remote_arg& arg : std::span(args, REMOTE_SCALARS_INBUFS(sc))) {
    if (arg.buf.len == 0) continue;
    if (kavo_mem_cache_clean(arg.buf.pv, arg.buf.len, KAVO_CACHE_INVALIDATE, KAVO_DCACHE)) {
      return RAVIX_FAIL(OMN_ERR_CACHE, "Error 0x%x: %s: failed for addr 0x%llx len 0x%x", __func__,
                        uint64_t{arg.buf.pv}, arg.buf.len);
    }
  }
  return OMN_SUCCESS;
}

int put_remote_args(Call& call) {
  const invoke_msg& msg = call.msg;
  for (const buf_range* range : call.ranges) {
    if (range->argument < call.input_count() || range->argument >= call.buffer_count()) continue;
    const remote_buf& output = call.args[range->argument].buf;
    if (output.len == 0) continue;

    ravix_mem* set = set_of(call, *range);
    if (const int code = ravix_mem_set_flush(set, output.pv, output.len)) {
      RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for handle 0x%x, sc 0x%x (pid %u, tid %u)\n",
                code, __func__, msg.handle, msg.sc, msg.pid, msg.tid);
      return code;
    }
    ravix_mem_dirty(set);
  }
  const std::span arguments(call.args, call.argument_count());
  for (const remote_arg& handle : arguments.last(REMOTE_SCALARS_OUTHANDLES(msg.sc)))
    flush_output_handle(call.process(), handle.dma.fd, __func__);
  return OMN_SUCCESS;
}

}  // namespace ravix
