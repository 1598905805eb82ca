// All the cache work of one call, in one pass after its module has returned.
#include "base/error.h"
#include "call.h"
#include "static_maps.h"
#include "wire/iova.h"

namespace ravix {
namespace {

constexpr char kCaller[] = "ravix_invoke_cache_clean";

// Calls `visit` with the static map's set of each buffer that lies in one.
template <typename Visit>
void for_each_static_set(const Call& call, Visit visit) {
  for (const buf_range* range : call.ranges) {
    const static_map* map = static_map_of(*range);
    if (map && map->set && range->argument < call.buffer_count()) visit(*map->set);
  }
}

// The application reuses the area for its next call.
void invalidate_area(const AreaDescriptor& area) {
  const auto size = static_cast<uint32_t>(area.size);
  if (const int code =
          kavo_mem_cache_clean(area.address, size, KAVO_CACHE_INVALIDATE, KAVO_DCACHE)) {
    RAVIX_RING_LOG(ZAL_LOG_ERROR,
                   "Error 0x%x: %s: failed to invalidate header VA 0x%llx, PA 0x%llx, size %zu ",
                   code, kCaller, area.address, area.physical, size);
  }
}

// The stream id that holds all of the call's memory, or 0 for the whole cache.
uint32_t common_stream_id(const Call& call) {
  const invoke_ctx& ctx = call.ctx;
  const uint32_t header_id =
      ctx.header_set ? ctx.header_set->stream_id : iova_stream_id(call.copied_area.physical);
  if (!ctx.argument_set || ctx.argument_set->stream_id == header_id) return header_id;
  RAVIX_LOG(ZAL_LOG_HIGH,
            "Mismatch in process SID used in header and data %d %d, using default stream id 0 for "
            "full cache clean",
            header_id, ctx.argument_set->stream_id);
  return 0;
}

bool has_copies(const ravix_mem* set) { return set && set->copy_pages != 0; }

// Every set is asked, even after one has said yes: the flush must reach all their stream ids.
bool wants_whole_flush(const Call& call, StreamIdFlags& flags) {
  const invoke_ctx& ctx = call.ctx;
  if (has_copies(ctx.header_set) || has_copies(ctx.argument_set)) return false;
  bool wanted = ctx.argument_set && ravix_mem_needs_flush_all(*ctx.argument_set, &flags);
  for_each_static_set(call,
                      [&](ravix_mem& set) { wanted |= ravix_mem_needs_flush_all(set, &flags); });
  return wanted;
}

int sync_sets(const Call& call) {
  if (ravix_mem* set = call.ctx.header_set) RAVIX_TRY(ravix_mem_sync_flush(*set));
  if (ravix_mem* set = call.ctx.argument_set) {
    RAVIX_TRY(ravix_mem_sync_flush(*set));
    RAVIX_TRY(ravix_mem_sync_inv(*set));
  }
  int failure = OMN_SUCCESS;
  for_each_static_set(call, [&](ravix_mem& set) {
    if (const int code = ravix_mem_sync_flush(set)) failure = code;
    if (const int code = ravix_mem_sync_inv(set)) failure = code;
  });
  return failure;
}

}  // namespace

void ravix_invoke_cache_clean(Call& call) {
  if (call.copied_area.physical != 0) invalidate_area(call.copied_area);
  const uint32_t stream_id = common_stream_id(call);
  // Another call's whole flush may have left a shared set clean while this module was still
  // reading.
  for_each_static_set(call, [](ravix_mem& set) { ravix_mem_dirty(&set); });

  StreamIdFlags flags{};
  const bool flush_all = wants_whole_flush(call, flags);
  const uint32_t static_ranges = call.args ? call.ranges.size() - call.buffer_count() : 0;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: iregion flush all %d nStaticMaps %d", kCaller, flush_all,
            static_ranges);
  if (flush_all && ravix_mem_sid_pool_flush_all(&flags) == OMN_SUCCESS) {
    ravix_mem_clean(call.ctx.argument_set);
    ravix_mem_clean(call.ctx.header_set);
    return;
  }

  if (const int code = sync_sets(call)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s: cache flush failed, cleaning entire cache for sid %d",
              code, kCaller, stream_id);
    ravix_mem_flush_all(stream_id);
  }
}

}  // namespace ravix
