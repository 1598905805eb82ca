// The road that every invocation takes. In the steady state it allocates nothing, and takes a
// shared lock only for a call that involves static maps or fd maps.
#include <utility>

#include "answer.h"
#include "base/error.h"
#include "base/heap.h"
#include "call.h"
#include "mapping_set.h"
#include "mod_table/mod_table.h"
#include "ravix_invoke/process_group.h"
#include "ravix_process/mode.h"
#include "region_log.h"
#include "steps.h"
#include "trailer.h"

namespace ravix {
namespace {

constexpr char kCaller[] = "ravix_invoke_dispatch";

constexpr uint32_t kDestroyProcessScalars = REMOTE_SCALARS_MAKE(1, 1, 0);

bool is_process_kill(const invoke_msg& msg) {
  return msg.handle == kProcessGroupHandle && msg.sc == kDestroyProcessScalars && msg.pid != 0;
}

int kill_process(const invoke_msg& msg) {
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: msg is process kill (handle 0x%x, sc 0x%x) for HLOS pidA %d\n",
            kCaller, msg.handle, msg.sc, msg.pid);
  return zint_process_group_destroy(msg.pid);
}

int start_statistics(invoke_ctx& ctx) {
  ctx.statistics = rpc_make<CallStatistics>().release();
  if (!ctx.statistics) return fail(OMN_ERR_NORPCMEMORY);
  ctx.statistics->start = now_us();
  return OMN_SUCCESS;
}

int map_pages(Call& call) {
  RAVIX_TRY(ravix_mem_virt_create(call, 0));
  return call.thread_buffer_mode() ? ravix_dsp_get_pages_user(call)
                                   : ravix_dsp_map_pages(call, nullptr);
}

int prepare_arguments(Call& call) {
  if (call.msg.page.addr == 0)
    return call.argument_count() == 0 ? OMN_SUCCESS : fail(OMN_ERR_BADPARM);

  RAVIX_TRY(timed(call, &CallStatistics::map_header, [&] { return ravix_dsp_map_header(call); }));
  RAVIX_TRY(timed(call, &CallStatistics::map_pages, [&] { return map_pages(call); }));
  RAVIX_TRY(timed(call, &CallStatistics::get_args, [&] { return get_remote_args(call); }));
  if (!is_listener_handle(call.msg.handle)) return OMN_SUCCESS;
  // A listener's inputs are the answers to reverse calls, in buffers that the DSP has read before.
  return ravix_invalidate_input_buffers(call.msg.sc, call.args);
}

int invoke_module(Call& call) {
  trace(call, TimelineEvent::ArgumentsReady);
  if (call.ctx.statistics) ++call.ctx.statistics->invoke_count;
  return timed(call, &CallStatistics::mod_invoke, [&] {
    trace(call, TimelineEvent::ModuleStart);
    call.ctx.last.result = mod_table_invoke(call.msg.handle, call.msg.sc, call.args);
    trace(call, TimelineEvent::ModuleEnd);
    return call.ctx.last.result;
  });
}

void clean_cache(Call& call) {
  timed(call, &CallStatistics::clean_cache, [&] { ravix_invoke_cache_clean(call); });
}

void unmap_pages(Call& call) {
  if (call.args) timed(call, &CallStatistics::unmap_pages, [&] { ravix_dsp_unmap_pages(call); });
}

// Nothing that fails here changes the module's result.
void finish_arguments(Call& call, ProcessMode mode) {
  if (call.argument_count() != 0) {
    timed(call, &CallStatistics::put_args, [&] { put_remote_args(call); });
    trace(call, TimelineEvent::OutputsPut);
  }
  if (mode.has(kModeRegionLog)) ravix_mem_update_iregion_log(call.ctx.argument_set, call.msg);
  clean_cache(call);
  trace(call, TimelineEvent::CacheCleaned);
  unmap_pages(call);
  trace(call, TimelineEvent::PagesUnmapped);
  if (call.ctx.statistics) ravix_invoke_update_perf(call);
}

// Returns 0 once the call is answered, or the code that kept it from its module.
int serve(Call& call) {
  if (!call.ctx.process) return fail(OMN_ERR_BADPARM);
  const ProcessMode mode = ravix_process_mode();
  if (mode.has(kModeCallStatistics) && is_for_module(call)) RAVIX_TRY(start_statistics(call.ctx));
  if (is_process_kill(call.msg)) {
    respond(call, kill_process(call.msg));
    return OMN_SUCCESS;
  }
  RAVIX_TRY(prepare_arguments(call));

  const bool with_crcs = mode.has(kModeBufferCrcs) && is_for_module(call);
  if (with_crcs) ravix_invoke_update_crc(call, Direction::Inputs);
  const int result = invoke_module(call);
  const bool responded_early = try_early_response(call, result);
  if (with_crcs) ravix_invoke_update_crc(call, Direction::Outputs);
  finish_arguments(call, mode);
  answer(call, result, responded_early);
  return OMN_SUCCESS;
}

void abandon(Call& call, int code) {
  const invoke_msg& msg = call.msg;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for handle 0x%x, sc 0x%x (pid %d, tid %d)\n",
            code, kCaller, msg.handle, msg.sc, msg.pid, msg.tid);
  call.ctx.last.error = code;
  clean_cache(call);
  unmap_pages(call);
}

void drop_sets(Call& call) {
  invoke_ctx& ctx = call.ctx;
  if (ravix_mem* set = std::exchange(ctx.header_set, nullptr)) {
    timed(call, &CallStatistics::hdr_unmap, [&] { ravix_mem_destroy(set); });
    call.header = {};
  }
  if (ravix_mem* set = std::exchange(ctx.argument_set, nullptr)) {
    timed(call, &CallStatistics::unmap_pages, [&] { ravix_mem_reset(*set); });
    ctx.idle_set = set;
  }
}

}  // namespace

void ravix_invoke_dispatch(invoke_ctx& ctx, const invoke_msg& msg, const AreaDescriptor* area,
                           const inv_buf* buffer) {
  Call call(ctx, msg, area, buffer);
  ctx.last.sc = call.msg.sc;
  ctx.last.result = ctx.last.error = OMN_SUCCESS;
  trace(call, TimelineEvent::DispatchStart);

  const int error = serve(call);
  if (error) abandon(call, error);
  drop_sets(call);
  if (error) respond(call, error);
  if (ctx.statistics) rpc_free(std::exchange(ctx.statistics, nullptr));
  trace(call, TimelineEvent::DispatchEnd);
}

void ravix_invoke_thread_init(invoke_process* proc, invoke_ctx& ctx,
                              const InvokeCallbacks& callbacks) {
  ctx = {.process = proc, .callbacks = callbacks};
}

void ravix_invoke_thread_deinit(invoke_ctx& ctx) {
  for (ravix_mem* set : {ctx.argument_set, ctx.header_set, ctx.idle_set}) ravix_mem_destroy(set);
  if (ctx.statistics) rpc_free(ctx.statistics);
  if (ctx.work_buffer.data) rpc_free(ctx.work_buffer.data);
  if (ctx.header_copy.data) rpc_stack_free(ctx.header_copy.data);
  ctx = {};
}

}  // namespace ravix
