// Passes the root PD's list of processes on to the application processor.
#include "interfaces/zint_ps.h"

#include <algorithm>

#include "ZAL/device.h"
#include "ZAL/std.h"
#include "base/heap.h"
#include "idl/skeleton.h"
#include "mod_table/library.h"

namespace ravix {
namespace {

// Each call fetches a list of its own, so callers on different threads share nothing.
class ProcessList {
 public:
  // OMN_ERR_BADPARM when there are more than `room` processes.
  [[nodiscard]] int fetch(size_t room, const char* caller) {
    ZAL_process_entry* entries = nullptr;
    const int code = ZAL_get_process_list(&count_, &entries);
    entries_.reset(entries);
    RAVIX_TRY(code);
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: Num processes = %d", caller, count_);
    return count_ <= room ? OMN_SUCCESS : OMN_ERR_BADPARM;
  }

  [[nodiscard]] uint32_t size() const { return count_; }

  [[nodiscard]] const ZAL_process_entry& for_copying(size_t index, const char* caller) const {
    const ZAL_process_entry& entry = entries_[index];
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: Copying process %d %s", caller, entry.asid, entry.name);
    return entry;
  }

 private:
  MallocPtr<ZAL_process_entry[]> entries_;
  uint32_t count_ = 0;
};

int failed(int code, const char* caller) {
  return RAVIX_FAIL(code, "Error 0x%x: %s failed", caller);
}

int zint_ps_getProcessList(idl::Table<zint_ps::ProcessIds> processes, int32_t* count) {
  ProcessList list;
  if (const int code = list.fetch(processes.rows.size(), __func__)) return failed(code, __func__);

  std::fill(processes.rows.begin(), processes.rows.end(), zint_ps::ProcessIds{});
  for (size_t index = 0; index < list.size(); ++index) {
    const std::span<char> name = processes.texts[index];
    if (!name.data()) return failed(OMN_ERR_BADPARM, __func__);
    const ZAL_process_entry& entry = list.for_copying(index, __func__);
    processes.rows[index] = {entry.asid, entry.hlos_pid};
    std_strlcpy(name.data(), entry.name, static_cast<int>(name.size()));
  }
  *count = static_cast<int32_t>(list.size());
  return OMN_SUCCESS;
}

int zint_ps_getProcessListSerialized(std::span<uint8_t> bytes, int32_t* count) {
  constexpr size_t kEntrySize = sizeof(ZAL_process_entry);
  ProcessList list;
  if (const int code = list.fetch(bytes.size() / kEntrySize, __func__))
    return failed(code, __func__);

  for (size_t index = 0; index < list.size(); ++index)
    memcpy(&bytes[index * kEntrySize], &list.for_copying(index, __func__), kEntrySize);
  *count = static_cast<int32_t>(list.size());
  return OMN_SUCCESS;
}

int zint_ps_skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args,  //
                       on(zint_ps::kGetProcessList, zint_ps_getProcessList),
                       on(zint_ps::kGetProcessListSerialized, zint_ps_getProcessListSerialized));
}

int zint_ps_register() {
  const int code = start_with_mod_table(
      [] { return mod_table_register_static(zint_ps::kName, zint_ps_skel_invoke); });
  if (code) RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, __func__);
  return code;
}

void zint_ps_deregister() { pl_lib_deinit(_pl_mod_table); }

}  // namespace

RAVIX_SKELETON_SYMBOLS(zint_ps);
RAVIX_PLATFORM_LIBRARY(zint_ps, zint_ps_register, zint_ps_deregister)

}  // namespace ravix
