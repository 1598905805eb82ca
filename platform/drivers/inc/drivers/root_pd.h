// Questions to the root PD, and what the PD reports to it.
//
// The first call opens the driver. While that fails, calls give OMN_ERR_NODRIVER unless they say
// otherwise; else they give the driver's result.
#pragma once

#include <cstdint>

#include "ZAL/device.h"
#include "wire/root_pd.h"

namespace ravix {

inline constexpr uint16_t kUnknownChipValue = 0xffff;

int ZAL_KubChipInfo_ChipFamily();
uint32_t SecHWIO_GetSerialNumber();
// These two give kUnknownChipValue without the driver.
uint16_t SecHWIO_GetOEMID();
uint16_t SecHWIO_GetChipID();
// Bits such as kCpuEarlyWakeup. Nothing is stored on failure.
int ravix_dsp_get_cpu_capabilities(uint64_t* capabilities);

// The device configuration. Both give -1 without the driver, OMN_ERR_NOTFOUND when the device has
// no such directory or property, and the driver's code when it failed.
int KUBSYS_GetKUBPropertyHandleStr(const char* directory, PropertyHandle* handle);
// A string or an array arrives in a block of the general heap, which the caller frees with free().
// A failure leaves nothing to free.
int KUBSYS_GetPropertyValue(const PropertyHandle* handle, const char* name, uint32_t id,
                            PropertyValue* value);

// What the application chose when it created the PD.
int ravix_get_process_attrs(uint32_t* mode);
// The attribute buffer; its address is 0 when there is none.
int ravix_get_process_config(uint32_t* address, uint32_t* words);
// The timeline's buffer and its size in bytes, which is 0 when the PD keeps no timeline.
int ravix_get_timeline_config(uint32_t* buffer_address, uint32_t* size);

int ravix_get_mcdm_caps(uint32_t* capabilities);
int ravix_get_thread_max_num(uint32_t* count);
// Read the word with ThreadGroupConfig::from_word.
int ravix_get_process_tg_config(uint32_t* word);
// `name` has kPdNameSize bytes.
int ravix_get_process_name(int process_id, char* name, uint32_t* image_size);
// OMN_ERR_ROOTPD without the driver.
int platform_get_mdctx_logical_id(uint64_t context, uint32_t* logical_id);

// Hands one finished line to the root PD's diagnostic log. It neither logs nor allocates.
int ZAL_diag(uint32_t level, const char* file, int line, const char* text, uint32_t process_id,
             uint32_t thread_id);

int ravix_post_crash_signature(const char* text);
int ravix_send_crash_info(uint32_t process_id, const char* text, const pd_crash_record* record);
// OMN_ERR_ROOTPD without the driver.
int platform_send_process_state_logbuf(const ProcessStateLog* log);
int platform_oxi_send_debug_log(uint32_t type, const void* packet, uint32_t size);

// Sends the name that ZAL_set_process_name last stored again, if there is one.
int zal_uproc_reset_procinfo();
void zal_uproc_close();

// Process groups are the root PD's affair: in a user PD these find nothing and do nothing.
int is_default_process_up();
int rtq_pida_find_dynamic_pgrp(int application_pid);
void rtq_unblock_dynamic_pgrp_exit(int application_pid);

}  // namespace ravix
