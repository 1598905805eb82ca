// The definitions are weak, so that an image for another kind of PD can link the real ones.
#include "ZAL/unsupported.h"

#include "kavo/system.h"

namespace {

constexpr int kCacheLockFailed = 1;

// Stores 0 through each pointer that is not null. The void casts give both arms of the conditional
// one type.
template <typename... Outputs>
void clear_present(Outputs*... outputs) {
  ((outputs ? void(*outputs = 0) : void()), ...);
}

}  // namespace

[[gnu::weak]] void* ZAL_request_VTCM(uint32_t, uint32_t) { return nullptr; }
[[gnu::weak]] void* ZAL_request_async_VTCM(uint32_t, uint32_t, uint32_t) { return nullptr; }
[[gnu::weak]] int ZAL_release_VTCM(void*) { return OMN_ERR_UNSUPPORTED; }

// The outputs are zeroed as well as the call refused, so a caller that looks only at them sees no
// pages.
[[gnu::weak]] int ZAL_query_total_VTCM(uint32_t* page_size, uint32_t* page_count) {
  clear_present(page_size, page_count);
  return OMN_ERR_UNSUPPORTED;
}

[[gnu::weak]] int ZAL_query_avail_VTCM(uint32_t* block_size, uint32_t* page_size,
                                       uint32_t* page_count) {
  clear_present(block_size, page_size, page_count);
  return OMN_ERR_UNSUPPORTED;
}

[[gnu::weak]] void* ZAL_cache_lock(uint32_t, uint64_t* physical) {
  clear_present(physical);
  return nullptr;
}

// These three return 1, while the two queries after them return OMN_ERR_UNSUPPORTED and leave
// their output unwritten.
[[gnu::weak]] int ZAL_cache_unlock(void*) { return kCacheLockFailed; }
[[gnu::weak]] int ZAL_cache_lock_addr(void*, uint32_t) { return kCacheLockFailed; }
[[gnu::weak]] int ZAL_cache_unlock_addr(void*, uint32_t) { return kCacheLockFailed; }
[[gnu::weak]] int ZAL_query_avail_cachelock(uint32_t*) { return OMN_ERR_UNSUPPORTED; }
[[gnu::weak]] int ZAL_query_total_cachelock(uint32_t*) { return OMN_ERR_UNSUPPORTED; }

// Unlike its neighbours, this one does forward the request, and returns the result of
// kavo_wfu_try_lock unchanged.
[[gnu::weak]] int resmgr_wfu_lock_timeout(uint32_t mode) { return kavo_wfu_try_lock(mode); }
[[gnu::weak]] int resmgr_wfu_config_update() { return OMN_ERR_UNSUPPORTED; }
[[gnu::weak]] int HP_profile() { return OMN_ERR_UNSUPPORTED; }

// This entry and the next two answer 0 instead of an error code, so a caller that tests for
// non-zero carries on.
[[gnu::weak]] int pl_get_tz_secure_channel() { return 0; }
[[gnu::weak]] int OXI_SVFS_Sys_Init() { return 0; }
[[gnu::weak]] int KUBSYS_EventCtrlEx() { return 0; }
[[gnu::weak]] void msg_v2_send() {}
[[gnu::weak]] void timer_client_init() {}
[[gnu::weak]] void kavo_isr_cb_checkin() {}
