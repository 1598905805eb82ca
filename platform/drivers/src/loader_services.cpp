#include "drivers/loader_services.h"

#include "base/heap.h"
#include "connection.h"
#include "rtld/dl.h"

namespace ravix {
namespace {

constexpr int kFailed = -1;

// The words of a preload record that carry the two buffers the linker supplies.
constexpr size_t kHeaderPageWord = 0;
constexpr size_t kSegmentTableWord = 4;

template <typename... Args>
int invoke_and_log(const char* caller, PlatformMethod method, Args... args) {
  const root_pd::Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  const int code = driver.invoke(method, args...);
  if (code != OMN_SUCCESS) RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, caller);
  return code;
}

}  // namespace

int ravix_set_rtld_debug_addr(const void* debug_record) {
  return root_pd::invoke(PlatformMethod::LinkerDebugRecord, debug_record);
}

uint32_t rtld_mmap_shared_oxi(uint32_t, uint32_t, uint32_t, uint32_t, int, uint32_t, void*) {
  return static_cast<uint32_t>(kFailed);
}

int rtld_munmap_shared_oxi(uint32_t address, uint32_t length, void* context, const mapbases*) {
  if (!root_pd::Connection()) return OMN_ERR_NODRIVER;
  const auto* placement = static_cast<const rtld_shared_ctx*>(context);
  if (placement && (placement->mode & RTLD_SHARED)) return OMN_ERR_BADREQUEST;
  return invoke_and_log(__func__, PlatformMethod::UnmapShared, address, length, context);
}

int rtld_map_shell_symtab_oxi(uint32_t argument) {
  return invoke_and_log(__func__, PlatformMethod::MapShellSymbols, argument);
}

int rtld_unmap_shell_symtab_oxi(uint32_t argument) {
  return invoke_and_log(__func__, PlatformMethod::UnmapShellSymbols, argument);
}

void* get_preload_list_oxi(uint32_t* count, uint32_t key) {
  const root_pd::Connection driver;
  if (!driver) return reinterpret_cast<void*>(intptr_t{kFailed});
  if (driver.invoke(PlatformMethod::PreloadCount, key, count) != OMN_SUCCESS) return nullptr;

  RpcPtr<void> list(rpc_calloc(*count, kPreloadEntrySize));
  if (!list) {
    crash_on_err_code(OMN_ERR_NOMEMORY);
    return nullptr;
  }
  const int code =
      driver.invoke(PlatformMethod::PreloadList, list.get(), *count * kPreloadEntrySize);
  return code == OMN_SUCCESS ? list.release() : nullptr;
}

int map_and_get_preload_data_oxi(uint32_t key, uint32_t* record) {
  return root_pd::invoke_or(kFailed, PlatformMethod::PreloadData, key, record,
                            record[kSegmentTableWord], record[kHeaderPageWord]);
}

}  // namespace ravix
