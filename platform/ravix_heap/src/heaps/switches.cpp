// The debug switches and report hooks through which the shell steers the user heap.
//
// The engine's own lock serialises them. The descriptor's must not be held around an engine call,
// since a free that releases a section takes the two the other way round.
#include "ZAL/mem.h"
#include "diagnostics/reports.h"
#include "engine/settings.h"
#include "heaps/start.h"
#include "ravix_heap/user_heap.h"

namespace ravix {

using namespace hprt;

namespace {

uint16_t send_marker_request(uint8_t kind, uint16_t instance) {
  ZAL_mem_req request{.type = ZAL_MEM_REQ_MARKER, .marker = {kind, instance}};
  ZAL_mem_request(&request);
  return request.marker.instance;
}

}  // namespace

void get_heap_ptr(HeapPointers* heaps) {
  if (heaps_started_noreturn(__func__)) *heaps = {&uHeap.engine, &rpcHeap, &threadStackPool.engine};
}

int set_heap_caller_level(uint32_t level) {
  return heaps_started(__func__) ? mem_heap_set_caller_level(&uHeap.engine, level) : 0;
}

int set_call_stack_num(uint32_t depth) {
  return heaps_started(__func__) ? hprt_set_call_stack_num(&uHeap.engine, depth) : 0;
}

int set_heap_uaf_config(const uaf_config* config) {
  return heaps_started(__func__) ? mem_heap_set_uaf_config(&uHeap.engine, config) : 0;
}

int enable_heap_uaf(uint32_t on) {
  if (!heaps_started(__func__)) return 0;
  const int result = mem_heap_enable_uaf(&uHeap.engine, on);
  register_with_quarantine();
  return result;
}

int set_leak_detect(uint32_t mode) {
  return heaps_started(__func__) ? hprt_enable_leak_detect(&uHeap.engine, mode) : 0;
}

uint16_t ravix_user_heap_set_marker(uint32_t report, uint16_t instance) {
  if (report != 0) return send_marker_request(ZAL_MEM_MARKER_REPORT, instance);
  if (!heaps_started("mem_get_marker_instance")) {
    return send_marker_request(ZAL_MEM_MARKER_NEW, instance);
  }
  HeapLock lock(uHeap.engine);
  if (uHeap.engine.debug.marker == 0) hprt_heap_set_instance_num(&uHeap.engine);
  return kFirstMarker;
}

void ravix_user_heap_get_block_info(uint32_t phase, const char* library, uint32_t* start,
                                    uint32_t* end, uint32_t* count) {
  if (!uHeap.start.is_open()) return;
  const DebugSettings debug = debug_settings(uHeap.engine);
  if (debug.leak_mode == LeakMode::WholeProcess && debug.marker == kFirstMarker) {
    hprt_get_leaked_blocks(&uHeap.engine, phase, "app_end", nullptr, nullptr, count);
  } else if (debug.leak_mode == LeakMode::PerModule && library) {
    hprt_get_leaked_blocks(&uHeap.engine, phase, library, start, end, count);
  }
}

}  // namespace ravix
