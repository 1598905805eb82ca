#include "process_info.h"

#include "ZAL/device.h"

// The bounds of the PD's image, from the linker.
extern "C" const char __executable_start[], _end[];

namespace ravix::root {
namespace {

void copy_name(char* to, const std::string& name) {
  memset(to, 0, kPdNameSize);
  name.copy(to, kPdNameSize - 1);
}

}  // namespace

ProcessInfo::ProcessInfo(const DeviceConfig& device, const PdSetup& pd,
                         std::shared_ptr<JournalWriter> journal)
    : journal_(std::move(journal)), processes_(device.processes) {
  processes_.push_back({pd.name, device.process_id, pd.application_pid});
}

int ProcessInfo::invoke(uint32_t method, Words words) {
  if (ProcessInfoMethod{method} != ProcessInfoMethod::Set || words.u32() != kProcessInfoName) {
    return OMN_ERR_UNSUPPORTED;
  }
  words.u32();
  const std::string name(take_text(words));
  if (name.empty()) return OMN_ERR_BADPARM;

  const std::lock_guard lock(mutex_);
  processes_.back().name = name;
  journal_->write<ProcessName>(name);
  return OMN_SUCCESS;
}

int ProcessInfo::count() {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(processes_.size());
}

int ProcessInfo::list(Words words) {
  static_assert(sizeof(ZAL_process_entry::name) == kPdNameSize);
  auto* entry = words.pointer<ZAL_process_entry>();
  if (!entry) return OMN_ERR_BADPARM;

  const std::lock_guard lock(mutex_);
  if (words.u32() < processes_.size()) return OMN_ERR_BUFFERTOOSMALL;
  for (const Process& process : processes_) {
    *entry = {.asid = process.asid, .hlos_pid = process.hlos_pid};
    copy_name(entry++->name, process.name);
  }
  return OMN_SUCCESS;
}

int ProcessInfo::name_and_image_size(Words words) {
  const int32_t id = words.i32();
  char* name = words.pointer<char>();
  if (!name) return OMN_ERR_BADPARM;

  const std::lock_guard lock(mutex_);
  if (id != processes_.back().asid) return OMN_ERR_NOPROCESS;
  copy_name(name, processes_.back().name);
  return reply(words, dsp_address(_end) - dsp_address(__executable_start));
}

}  // namespace ravix::root
