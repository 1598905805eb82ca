// The "platform_oxi" library, and the root PD's answers to single questions.
#include <algorithm>
#include <cstdlib>

#include "ZAL/timer.h"
#include "base/arithmetic.h"
#include "base/heap.h"
#include "connection.h"
#include "drivers/power_votes.h"
#include "drivers/root_pd.h"
#include "listener/default_listener.h"
#include "own_votes.h"
#include "platform_libs/libraries.h"
#include "vote_table.h"

namespace ravix {
namespace {

using root_pd::Connection;
using root_pd::invoke;
using root_pd::invoke_or;
using root_pd::kSizeOf;
using Method = PlatformMethod;

constexpr int kFailed = -1;

int platform_oxi_init() { return Connection() ? OMN_SUCCESS : kFailed; }

void platform_oxi_deinit() {
  Connection::close();
  power::forget_own_votes();
  power::forget_all_clients();
}

uint64_t buffer_size_of(const PropertyValue& value) {
  switch (value.type) {
    case PropertyType::String:
      return uint64_t{value.length} + 1;
    case PropertyType::Words:
      return uint64_t{value.length} * sizeof(uint32_t);
    case PropertyType::Bytes:
      return value.length;
    default:
      return 0;
  }
}

bool has_buffer(PropertyType type) {
  return type == PropertyType::String || type == PropertyType::Bytes || type == PropertyType::Words;
}

int refuse_boost(const char* operation) {
  RAVIX_LOG(ZAL_LOG_ERROR, "ERROR 0x%x: %s is not supported", OMN_ERR_UNSUPPORTED, operation);
  return OMN_ERR_BADREQUEST;
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(platform_oxi, platform_oxi_init, platform_oxi_deinit)

int ZAL_KubChipInfo_ChipFamily() { return invoke(Method::ChipFamily); }
uint32_t SecHWIO_GetSerialNumber() { return invoke(Method::SerialNumber); }
uint16_t SecHWIO_GetOEMID() { return invoke_or(kUnknownChipValue, Method::OemId); }
uint16_t SecHWIO_GetChipID() { return invoke_or(kUnknownChipValue, Method::ChipId); }

int ravix_dsp_get_cpu_capabilities(uint64_t* capabilities) {
  const Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  uint64_t word = 0;
  const int code =
      capabilities ? driver.invoke(Method::CpuCapabilities, &word) : fail(OMN_ERR_BADPARM);
  if (code != OMN_SUCCESS) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed to get cpu capabilities", code, __func__);
    return code;
  }
  *capabilities = word;
  return OMN_SUCCESS;
}

int KUBSYS_GetKUBPropertyHandleStr(const char* directory, PropertyHandle* handle) {
  return invoke_or(kFailed, Method::OpenProperties, directory, length_of(directory), handle,
                   kSizeOf<PropertyHandle>);
}

int KUBSYS_GetPropertyValue(const PropertyHandle* handle, const char* name, uint32_t id,
                            PropertyValue* value) {
  if (!handle) return kFailed;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "stub prop handle %p%p", handle->words[0], handle->words[1]);
  if (!value) return kFailed;
  const Connection driver;
  if (!driver) return kFailed;
  const auto ask = [&](Method method) {
    return driver.invoke(method, handle, kSizeOf<PropertyHandle>, name, length_of(name), id, value);
  };

  if (ask(Method::DescribeProperty) != OMN_SUCCESS) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "get property value size error. Requested for %s", name);
    return kFailed;
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "prop value type: %u len: %u", value->type, value->length);
  if (!has_buffer(value->type)) return ask(Method::ReadProperty);

  value->value = 0;
  // An empty array is read too, into a block of its own: the heap refuses a block of no bytes.
  const uint64_t size = std::max(buffer_size_of(*value), uint64_t{1});
  MallocPtr<void> buffer(fits_u32(size) ? malloc(size) : nullptr);
  if (!buffer) return kFailed;
  value->value = dsp_address(buffer.get());
  const int code = ask(Method::ReadProperty);
  value->value = code == OMN_SUCCESS ? dsp_address(buffer.release()) : 0;
  return code;
}

int ravix_get_process_attrs(uint32_t* mode) { return invoke(Method::ProcessMode, mode); }

int ravix_get_process_config(uint32_t* address, uint32_t* words) {
  return invoke(Method::ProcessAttributes, address, words);
}

int ravix_get_timeline_config(uint32_t* buffer_address, uint32_t* enabled) {
  return invoke(Method::TimelineConfig, buffer_address, enabled);
}

int ravix_get_mcdm_caps(uint32_t* capabilities) {
  return invoke(Method::McdmCapabilities, capabilities);
}

int ravix_get_thread_max_num(uint32_t* count) { return invoke(Method::MaxThreads, count); }
int ravix_get_process_tg_config(uint32_t* word) { return invoke(Method::ThreadGroups, word); }

int ravix_get_process_name(int process_id, char* name, uint32_t* image_size) {
  return invoke(Method::ProcessName, process_id, name, image_size);
}

int platform_get_mdctx_logical_id(uint64_t context, uint32_t* logical_id) {
  return invoke_or(OMN_ERR_ROOTPD, Method::SessionLogicalId, Wide{context}, logical_id);
}

int ZAL_power_request_abs(int, int, int) { return OMN_ERR_BADREQUEST; }
int ZAL_WFU_power_release() { return OMN_ERR_BADREQUEST; }
int WFU_power_request() { return OMN_ERR_BADREQUEST; }
int WFU_power_release() { return OMN_ERR_BADREQUEST; }

int is_default_process_up() { return 0; }
int rtq_pida_find_dynamic_pgrp(int) { return 0; }
void rtq_unblock_dynamic_pgrp_exit(int) {}

extern "C" {

int ZAL_get_dsp_domain() { return invoke(Method::DspDomain); }

int ZAL_power_get_max_speed(uint32_t* core_mhz, uint32_t* bus_mhz) {
  return invoke(Method::MaxSpeed, core_mhz, bus_mhz);
}

uint8_t wob_query_by_name(const char* name, uint32_t query, void* result) {
  return invoke_or(WOB_UNREACHABLE, Method::QueryByName, name, length_of(name), query, result,
                   WOB_RESULT_SIZE);
}

int ZAL_get_thread_priority_ceiling() {
  const Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  int32_t ceiling = 0;
  if (const int code = driver.invoke(Method::PriorityCeiling, &ceiling)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, __func__);
    return kFailed;
  }
  return ceiling;
}

int ZAL_get_process_list(uint32_t* count, ZAL_process_entry** list) {
  const Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  if (!count || !list) return OMN_ERR_BADPARM;

  *count = 0;
  const int processes = driver.invoke(Method::ProcessCount);
  if (processes < 0) return OMN_ERR_BADSIZE;
  if (processes == 0) return OMN_SUCCESS;

  const uint64_t size = uint64_t{kSizeOf<ZAL_process_entry>} * processes;
  void* resized = fits_u32(size) ? realloc(*list, size) : nullptr;
  if (!resized) return OMN_ERR_NOMEMORY;
  *list = static_cast<ZAL_process_entry*>(resized);
  *count = processes;
  return driver.invoke(Method::ProcessList, *list, processes);
}

int ZAL_timer_sleep(uint64_t microseconds) {
  return invoke(Method::Sleep, static_cast<uint32_t>(microseconds));
}

int ZAL_rfs_wait() { return ravix_uprocess_group_wait(); }

int ZAL_power_request(int, int, int) { return OMN_ERR_BADREQUEST; }
int ZAL_WFU_power_request() { return OMN_ERR_BADREQUEST; }
int zint_power_boost_on() { return refuse_boost(__func__); }
int zint_power_boost_off() { return refuse_boost(__func__); }
int ZAL_clear_registers() { return OMN_ERR_UNSUPPORTED; }

}  // extern "C"

}  // namespace ravix
