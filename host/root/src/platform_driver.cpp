#include "platform_driver.h"

#include <algorithm>

#include "ZAL/device.h"
#include "kavo/memory.h"
#include "kavo/system.h"
#include "kavo_host/address_space.h"
#include "kavo_host/boot.h"
#include "mapper.h"

namespace ravix::root {
namespace {

uint32_t thread_group_word(const DeviceConfig& device) {
  return ThreadGroupConfig{device.thread_groups, device.unsigned_system_ceilings}.word();
}

int unmap(const MappingRecord* record) { return record ? unmap_for_pd(*record) : OMN_ERR_BADPARM; }

// The linker's shared mappings have records of their own, which name no descriptor.
int unmap_shared(Words words) {
  const uint32_t address = words.u32();
  return unmap_for_pd({.fd = -1, .address = address, .size = words.u32()});
}

int no_preloads(Words words) {
  words.u32();  // whatever the key
  return reply(words, uint32_t{0});
}

// A module's sleep. The PD's exit ends it as it ends the module's other waits, or the exit would
// wait for it.
int sleep(uint32_t microseconds) {
  return kavo_host::sleep_unless_exiting(microseconds) ? OMN_SUCCESS : OMN_ERR_EXITING;
}

}  // namespace

PlatformDriver::PlatformDriver(DeviceConfig device, PdSetup pd,
                               std::shared_ptr<ProcessInfo> processes,
                               std::shared_ptr<JournalWriter> journal)
    : device_(std::move(device)),
      pd_(std::move(pd)),
      processes_(std::move(processes)),
      journal_(std::move(journal)) {}

int PlatformDriver::invoke(uint32_t method, Words words) {
  using Method = PlatformMethod;
  // clang-format off
  switch (Method{method}) {
    // The device.
    case Method::ChipFamily:        return static_cast<int>(device_.chip_family);
    case Method::SerialNumber:      return static_cast<int>(device_.serial_number);
    case Method::OemId:             return static_cast<int>(device_.oem_id);
    case Method::ChipId:            return static_cast<int>(device_.chip_id);
    case Method::DspDomain:         return static_cast<int>(device_.dsp_domain);
    case Method::MaxSpeed:          return reply(words, device_.max_core_mhz, device_.max_bus_mhz);
    case Method::CpuCapabilities:   return reply(words, device_.cpu_capabilities);
    case Method::McdmCapabilities:  return reply(words, device_.mcdm_capabilities);
    case Method::OpenProperties:    return properties_.open(words);
    case Method::DescribeProperty:  return properties_.describe(words);
    case Method::ReadProperty:      return properties_.read(words);

    // The PD and its neighbours.
    case Method::ProcessMode:       return reply(words, pd_.mode);
    case Method::ProcessAttributes: return attributes(words);
    case Method::TimelineConfig:    return timeline(words);
    case Method::PriorityCeiling:   return reply(words, device_.priority_ceiling);
    case Method::MaxThreads:        return reply(words, device_.max_threads);
    case Method::ThreadGroups:      return reply(words, thread_group_word(device_));
    case Method::SessionLogicalId:  return logical_id(words);
    case Method::ProcessCount:      return processes_->count();
    case Method::ProcessList:       return processes_->list(words);
    case Method::ProcessName:       return processes_->name_and_image_size(words);

    // Services.
    case Method::PowerSet:          return power_.set(words);
    case Method::PowerGet:          return power_.get(words);
    case Method::PowerDestroy:      return power_.destroy(words.u32());
    case Method::Sleep:             return sleep(words.u32());
    case Method::Map:               return map_for_pd(words.pointer<MappingRecord>());
    case Method::Unmap:             return unmap(words.pointer<const MappingRecord>());
    case Method::UnmapShared:       return unmap_shared(words);

    // Reports.
    case Method::Log:               return log(words);
    case Method::Trace:             return trace(words);
    case Method::DebugLog:          return debug_packet(words);
    case Method::CrashSignature:    return crash_signature(words);
    case Method::CrashInfo:         return crash_info(words);
    case Method::StateLog:          return state_log(words);
    case Method::LinkerDebugRecord: return linker_debug_record(words);

    // This device has no named resources and preloads nothing. The shell's symbols are in its image.
    case Method::QueryByName:       return WOB_NOT_FOUND;
    case Method::PreloadCount:      return no_preloads(words);
    case Method::PreloadData:       return OMN_ERR_NOTFOUND;
    case Method::PreloadList:
    case Method::MapShellSymbols:
    case Method::UnmapShellSymbols: return OMN_SUCCESS;
  }
  // clang-format on
  return OMN_ERR_UNSUPPORTED;
}

int PlatformDriver::log(Words words) {
  const uint32_t level = words.u32();
  const std::string_view file = take_text(words);
  const int32_t line = words.i32();
  const std::string_view text = take_text(words);
  const uint32_t process_id = words.u32();
  const uint32_t thread_id = words.u32();
  journal_->write<LogLine>(level, file, line, text, process_id, thread_id, words.u32());
  return OMN_SUCCESS;
}

int PlatformDriver::trace(Words words) {
  const TraceOperation operation{words.u32()};
  if (operation == TraceOperation::QueryAdaptiveQos) {
    return device_.adaptive_qos ? OMN_SUCCESS : OMN_ERR_UNSUPPORTED;
  }
  const std::string_view name = take_text(words);
  const uint32_t word = words.u32();
  const auto* record = words.pointer<const TraceRecord>();
  if (!record) return OMN_ERR_BADPARM;
  journal_->write<Trace>(operation, name, word, *record);
  return OMN_SUCCESS;
}

int PlatformDriver::debug_packet(Words words) {
  const uint32_t type = words.u32();
  journal_->write<DebugPacket>(type, take_text(words));
  return OMN_SUCCESS;
}

int PlatformDriver::crash_signature(Words words) {
  journal_->write<CrashReport>(take_text(words));
  return OMN_SUCCESS;
}

int PlatformDriver::crash_info(Words words) {
  const uint32_t process_id = words.u32();
  const std::string_view text = take_text(words);
  const auto* record = words.pointer<const pd_crash_record>();
  if (!record) return OMN_ERR_BADPARM;
  journal_->write<CrashSummary>(process_id, text, *record);
  return OMN_SUCCESS;
}

int PlatformDriver::state_log(Words words) {
  const auto* state = words.pointer<const ProcessStateLog>();
  if (!state || !state->buffer || state->used < 0 || state->used > state->capacity) {
    return OMN_ERR_BADPARM;
  }
  journal_->write<StateLog>(std::string_view(state->buffer, state->used));
  return OMN_SUCCESS;
}

int PlatformDriver::linker_debug_record(Words words) {
  journal_->write<LinkerDebugRecord>(words.u32());
  return OMN_SUCCESS;
}

int PlatformDriver::attributes(Words words) {
  const std::vector<uint8_t>& bytes = pd_.attributes;
  const std::lock_guard lock(mutex_);
  if (attributes_address_ == 0 && !bytes.empty()) {
    attributes_address_ = kavo_host::map_private(bytes.size());
    if (attributes_address_ == 0) return OMN_ERR_NOMEMORY;
    memcpy(dsp_pointer(attributes_address_), bytes.data(), bytes.size());
  }
  const size_t length = (bytes.size() + sizeof(uint32_t) - 1) / sizeof(uint32_t);
  return reply(words, attributes_address_, static_cast<uint32_t>(length));
}

int PlatformDriver::timeline(Words words) {
  const std::lock_guard lock(mutex_);
  if (timeline_address_ == 0 && pd_.timeline.size != 0) {
    const uint32_t page = kavo_host::map_physical(pd_.timeline, KAVO_PERM_READ | KAVO_PERM_WRITE);
    if (page == 0) return OMN_ERR_MAPFAILED;
    timeline_address_ = page + pd_.timeline.address % KAVO_PAGE_SIZE;
  }
  // The PD records only inside the extent that the application named.
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(pd_.timeline.size, UINT32_MAX));
  return reply(words, timeline_address_, timeline_address_ != 0 ? size : 0);
}

// Session contexts are numbered from 0, in the order in which they are first seen.
int PlatformDriver::logical_id(Words words) {
  const uint64_t context = words.u64();
  const std::lock_guard lock(mutex_);
  const auto next = static_cast<uint32_t>(logical_ids_.size());
  return reply(words, logical_ids_.try_emplace(context, next).first->second);
}

}  // namespace ravix::root
