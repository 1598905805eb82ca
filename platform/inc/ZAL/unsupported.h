// Calls that only other kinds of PD offer. Here they give fixed, harmless answers, so that a module
// built against the whole API still loads, and can tell that it has to do without.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Vector memory: no request is granted, sizes read 0, and the codes are OMN_ERR_UNSUPPORTED.
void* ZAL_request_VTCM(uint32_t size, uint32_t single_page);
void* ZAL_request_async_VTCM(uint32_t size, uint32_t single_page, uint32_t timeout_us);
int ZAL_release_VTCM(void* block);
int ZAL_query_total_VTCM(uint32_t* page_size, uint32_t* page_count);
int ZAL_query_avail_VTCM(uint32_t* block_size, uint32_t* page_size, uint32_t* page_count);

// Cache locking: a lock gives NULL and a physical address of 0, the other operations fail with 1,
// and the queries give OMN_ERR_UNSUPPORTED and store nothing.
void* ZAL_cache_lock(uint32_t size, uint64_t* physical);
int ZAL_cache_unlock(void* block);
int ZAL_cache_lock_addr(void* address, uint32_t size);
int ZAL_cache_unlock_addr(void* address, uint32_t size);
int ZAL_query_avail_cachelock(uint32_t* size);
int ZAL_query_total_cachelock(uint32_t* size);

// The vector unit is never granted.
int resmgr_wfu_lock_timeout(uint32_t mode);

// The rest ignore any arguments. These two give OMN_ERR_UNSUPPORTED, and the others 0 or nothing.
int resmgr_wfu_config_update(void);
int HP_profile(void);

int pl_get_tz_secure_channel(void);
int OXI_SVFS_Sys_Init(void);
int KUBSYS_EventCtrlEx(void);
void msg_v2_send(void);
void timer_client_init(void);
void kavo_isr_cb_checkin(void);

ZAL_END_DECLS
