#include "modules/heap_probe.h"

#include <array>
#include <cstring>

#include "engine/walk.h"
#include "idl/skeleton.h"
#include "kavo/memory.h"
#include "ravix_heap/llc_heap.h"
#include "ravix_heap/pages.h"
#include "ravix_heap/user_heap.h"
#include "supply/descriptor.h"
#include "test_module.h"

namespace ravix::test::heap_probe {
namespace {

uint8_t stamp_for(uint32_t size) { return size % 251; }

uint32_t stamped(void* block, uint32_t size) {
  auto* bytes = static_cast<uint8_t*>(block);
  if (bytes) bytes[0] = bytes[size - 1] = stamp_for(size);
  return dsp_address(block);
}

int check_stamps(uint32_t block, uint32_t size) {
  const auto* bytes = dsp_pointer<uint8_t>(block);
  const bool kept = bytes[0] == stamp_for(size) && bytes[size - 1] == stamp_for(size);
  return kept ? OMN_SUCCESS : OMN_ERR_BADSTATE;
}

void* allocate_in(uint32_t heap, uint32_t alignment, uint32_t size) {
  if (heap == kGeneral) return kavo_malloc(size);
  if (heap == kLlc) return alignment ? memalign_llc(alignment, size) : malloc_llc(size);
  return alignment ? userHeap_memalign(alignment, size) : userHeap_malloc(size);
}

int allocate(uint32_t heap, uint32_t alignment, uint32_t size, uint32_t* block) {
  *block = stamped(allocate_in(heap, alignment, size), size);
  return OMN_SUCCESS;
}

int reallocate(uint32_t block, uint32_t size, uint32_t larger_size, uint32_t* new_block) {
  void* moved = userHeap_realloc(dsp_pointer(block), larger_size);
  const int code = check_stamps(moved ? dsp_address(moved) : block, size);
  *new_block = stamped(moved, larger_size);
  return code;
}

int release(uint32_t heap, uint32_t block, uint32_t size) {
  const int code = check_stamps(block, size);
  (heap == kGeneral ? kavo_free : userHeap_free)(dsp_pointer(block));
  return code;
}

int general_used(uint32_t* bytes) {
  hprt::mem_heap_totals totals{};
  hprt::mem_heap_get_totals(&hprt::threadStackPool.engine, &totals);
  *bytes = totals.used_bytes;
  return OMN_SUCCESS;
}

int peak(uint32_t* bytes) {
  ZAL_mem_heap_info info{.type = ZAL_MEM_INFO_PEAK};
  const int code = ZAL_mem_get_heap_info(&info);
  *bytes = info.peak_bytes_used;
  return code;
}

int set_recycling(uint64_t min, uint64_t max) {
  ZAL_mem_req request{.type = ZAL_MEM_REQ_RECYCLE, .recycle = {min, max}};
  return ZAL_mem_request(&request);
}

int map_pages(uint32_t length, uint32_t* address) {
  *address = ravix_sys_mmap(0, length);
  return mapping_failed(*address) ? OMN_ERR_MAPFAILED : OMN_SUCCESS;
}

int run_code(uint32_t address, uint32_t value, uint32_t* result) {
  std::array<uint8_t, 6> code{0xb8, 0, 0, 0, 0, 0xc3};  // mov $value, %eax; ret
  std::memcpy(&code[1], &value, sizeof(value));
  std::memcpy(dsp_pointer(address), code.data(), code.size());
  if (ravix_sys_mprotect(address, code.size(), KAVO_PERM_READ | KAVO_PERM_EXECUTE) != KAVO_EOK) {
    return OMN_ERR_FAILED;
  }
  *result = dsp_pointer<uint32_t()>(address)();
  return OMN_SUCCESS;
}

int damage(uint32_t address) {
  *dsp_pointer<uint8_t>(address) ^= 0xff;
  return OMN_SUCCESS;
}

int fill_secret(uint32_t block, uint32_t size, uint32_t seed) {
  auto* const bytes = dsp_pointer<uint8_t>(block);
  for (uint32_t index = 1; index + 1 < size; ++index) bytes[index] = secret_byte(seed, index);
  return OMN_SUCCESS;
}

int check_secret(uint32_t block, uint32_t size, uint32_t seed) {
  const auto* const bytes = dsp_pointer<const uint8_t>(block);
  for (uint32_t index = 1; index + 1 < size; ++index) {
    if (bytes[index] != secret_byte(seed, index)) return OMN_ERR_BADSTATE;
  }
  return OMN_SUCCESS;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  using idl::on;
  return idl::dispatch(
      sc, args,  //
      on(kAllocate, allocate), on(kReallocate, reallocate), on(kFree, release),
      on(kStats, ZAL_mem_get_stats), on(kPeak, peak), on(kSetGrowSize, ZAL_mem_set_grow_size),
      on(kSetThresholds, ZAL_mem_set_heap_thresholds), on(kSetRecycling, set_recycling),
      on(kCreateObjectCache, ZAL_mem_heap_objcache_create),
      on(kDeleteObjectCache, ZAL_mem_heap_objcache_delete), on(kMapPages, map_pages),
      on(kUnmapPages, ravix_sys_munmap), on(kRunCode, run_code), on(kDamage, damage),
      on(kGeneralUsed, general_used), on(kFillSecret, fill_secret), on(kCheckSecret, check_secret));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::heap_probe
