#include "tls.h"

#include <optional>

#include "address.h"
#include "base/arithmetic.h"
#include "diagnostics.h"
#include "kavo/thread.h"
#include "load.h"
#include "state.h"

namespace ravix {
namespace {

// Modules are mapped in parallel, without the API lock.
constinit std::atomic<uint32_t> _rtld_tls_max_index = kShellTlsModule;
constinit std::atomic<uint32_t> _rtld_tls_dtv_generation = 0;

std::optional<TlsSegment> _rtld_tls_find_module(uint32_t module) {
  ScopedLock lock(dllinkmutex);
  for (const rtld_obj& obj : _rtld_objlist) {
    if (obj.tls.module == module) return obj.tls;
  }
  lock.unlock();
  RTLD_FAIL("Module for TLS index %zu missing", module);
  return std::nullopt;
}

bool count_destructor(rtld_obj& obj, int delta) {
  if (delta > 0 && obj.pending_destructors == UINT32_MAX) {
    RTLD_RECORD("Reference count overflow");
    return false;
  }
  if (delta < 0 && obj.pending_destructors == 0) {
    RTLD_RECORD("Reference count underflow");
    return false;
  }
  obj.pending_destructors += static_cast<uint32_t>(delta);
  RTLD_DETAIL("TLS_DTOR: cxa_refcount %d", obj.pending_destructors);
  return true;
}

}  // namespace

int adopt_tls_segment(rtld_obj& obj, const elf::Phdr& segment) {
  const uint32_t image = _rtld_elfva_to_sysva(obj, segment.p_vaddr);
  if (segment.p_filesz > bytes_after(obj, image) || segment.p_filesz > segment.p_memsz ||
      !fits_u32(uint64_t{image} + segment.p_memsz))
    return RTLD_FAIL("TLS image outside its region in %s", obj.path);

  ++_rtld_tls_dtv_generation;
  obj.tls = {.module = ++_rtld_tls_max_index,
             .image = image,
             .image_size = segment.p_filesz,
             .size = segment.p_memsz,
             .alignment = segment.p_align};
  return 0;
}

void* _rtld_tls_get_addr(uint32_t module, uint32_t offset) {
  const std::optional<TlsSegment> tls = _rtld_tls_find_module(module);
  if (!tls) {
    RTLD_LOG(ZAL_LOG_ERROR, "Module not found %d", module);
    return nullptr;
  }
  const kavo_tls_info_t rtld_tls_block_desc = {
      .module_id = module,
      .start = dsp_pointer<char>(tls->image),
      .data_end = dsp_pointer<char>(tls->image + tls->image_size),
      .end = dsp_pointer<char>(tls->image + tls->size)};
  auto* block = static_cast<char*>(kavo_thread_get_tls_base(&rtld_tls_block_desc));
  return block ? block + offset : nullptr;
}

void* __tls_get_addr(const tls_index* index) {
  return _rtld_tls_get_addr(static_cast<uint32_t>(index->module),
                            static_cast<uint32_t>(index->offset));
}

void __dl_cxa_refcount(const void* address, int delta) {
  if (delta == 0) return;
  if (delta != 1 && delta != -1)
    return RTLD_RECORD("Reference count input error, delta out of range");
  RTLD_DETAIL("%s: delta = %d", __func__, delta);

  ScopedLock lock(dlmutex);
  rtld_obj* obj = _rtld_obj_from_addr(address);
  if (!obj) return RTLD_TRACE("TLS_DTOR: %s No object", __func__);
  // Its last close has dropped every reference already; what is left is to free it.
  if (count_destructor(*obj, delta) && obj->pending_destructors == 0 && obj->refcount == 0)
    unload_unreferenced();
}

}  // namespace ravix
