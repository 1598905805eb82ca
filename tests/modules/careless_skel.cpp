#include <cstdlib>
#include <cstring>

#include "ZAL/mem.h"
#include "dsp_ptr.h"
#include "idl/skeleton.h"
#include "test_modules/careless.h"

// Each stores after its call, so that it keeps a frame of its own.
extern "C" {
[[gnu::noinline]] void careless_inner(uint32_t size, volatile uint32_t* block) {
  *block = ravix::dsp_address(malloc(size));
}

[[gnu::noinline]] void careless_middle(uint32_t size, volatile uint32_t* block) {
  careless_inner(size, block);
  *block = *block;
}

[[gnu::noinline]] void careless_outer(uint32_t size, volatile uint32_t* block) {
  careless_middle(size, block);
  *block = *block;
}
}

namespace ravix::test::careless {
namespace {

int allocate(uint32_t size, uint32_t* block) {
  careless_outer(size, block);
  return *block ? OMN_SUCCESS : OMN_ERR_NOMEMORY;
}

int release(uint32_t block) {
  free(dsp_pointer(block));
  return OMN_SUCCESS;
}

int resize(uint32_t block, uint32_t size) {
  return dsp_address(realloc(dsp_pointer(block), size)) == block ? OMN_SUCCESS : OMN_ERR_FAILED;
}

int scribble(uint32_t address) {
  *dsp_pointer<uint8_t>(address) ^= 1;
  return OMN_SUCCESS;
}

int churn(uint32_t rounds, uint32_t size, uint32_t* peak) {
  for (uint32_t round = 0, block = 0; round < rounds; ++round) {
    if (const int code = allocate(size, &block)) return code;
    memset(dsp_pointer(block), static_cast<int>(round), size);
    release(block);
  }
  ZAL_mem_heap_info info{.type = ZAL_MEM_INFO_PEAK};
  const int code = ZAL_mem_get_heap_info(&info);
  *peak = info.peak_bytes_used;
  return code;
}

int open_marker(uint32_t* instance) {
  ZAL_mem_req request{.type = ZAL_MEM_REQ_MARKER, .marker = {ZAL_MEM_MARKER_NEW}};
  const int code = ZAL_mem_request(&request);
  *instance = request.marker.instance;
  return code;
}

int report_marker(uint32_t instance) {
  ZAL_mem_req request{.type = ZAL_MEM_REQ_MARKER,
                      .marker = {ZAL_MEM_MARKER_REPORT, static_cast<uint16_t>(instance)}};
  return ZAL_mem_request(&request);
}

int dump_blocks() {
  ZAL_mem_req request{.type = ZAL_MEM_REQ_DUMP_BLOCKS};
  return ZAL_mem_request(&request);
}

int cache_objects() { return ZAL_mem_heap_objcache_create(4096, 256); }

}  // namespace

RAVIX_SESSION_SKELETON_SYMBOLS(careless);

extern "C" int careless_skel_handle_invoke(remote_handle64, uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args, idl::on(idl::kOpen, idl::succeed),
                       idl::on(idl::kClose, idl::succeed), idl::on(kAllocate, allocate),
                       idl::on(kFree, release), idl::on(kResize, resize),
                       idl::on(kScribble, scribble), idl::on(kChurn, churn),
                       idl::on(kOpenMarker, open_marker), idl::on(kReportMarker, report_marker),
                       idl::on(kDumpBlocks, dump_blocks), idl::on(kCacheObjects, cache_objects));
}

}  // namespace ravix::test::careless
