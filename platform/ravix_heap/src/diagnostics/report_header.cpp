// The text at the head of a report, by which a reader turns return addresses into modules.
#include <cstring>

#include "diagnostics/block_record.h"
#include "diagnostics/report_file.h"
#include "drivers/root_pd.h"
#include "kavo/system.h"
#include "rtld/dl.h"
#include "rtld/link_map.h"

extern "C" const char __executable_start[];

namespace ravix::hprt {
namespace {

// A copy of the linker's list, which another thread may change at any time.
class LoadedObjects {
 public:
  struct Object {
    const void* handle;
    uint32_t address;
    const char* path;
  };

  // Empty when there is no room. Nothing may be allocated under the list's lock.
  LoadedObjects() {
    for (Need room, need; !copy_if_it_fits(room, need); room = need) {
      objects_ = rpc_make_array<Object>(need.objects);
      paths_ = rpc_make_array<char>(need.path_bytes);
      if (!objects_ || !paths_) return;
    }
  }

  [[nodiscard]] const Object* begin() const { return objects_.get(); }
  [[nodiscard]] const Object* end() const { return begin() + count_; }

 private:
  struct Need {
    size_t objects = 0;
    size_t path_bytes = 0;
  };

  bool copy_if_it_fits(Need room, Need& need) {
    ScopedLock lock(dllinkmutex);
    need = {};
    for (const link_map* entry = _rtld_debug.r_map; entry; entry = entry->l_next) {
      ++need.objects;
      need.path_bytes += strlen(entry->l_name) + 1;
    }
    if (need.objects > room.objects || need.path_bytes > room.path_bytes) return false;

    char* path = paths_.get();
    for (const link_map* entry = _rtld_debug.r_map; entry; entry = entry->l_next) {
      const size_t size = strlen(entry->l_name) + 1;
      memcpy(path, entry->l_name, size);
      objects_[count_++] = {entry->l_owner, static_cast<uint32_t>(entry->l_addr), path};
      path += size;
    }
    return true;
  }

  RpcPtr<Object[]> objects_;
  Text paths_;
  size_t count_ = 0;
};

// A bare name is loaded as "./name", and a path as it stands.
bool is_loaded_as(std::string_view library, std::string_view path) {
  constexpr size_t kDotSlash = 2;
  if (path == without_query(library)) return true;
  if (path.size() < kDotSlash) return false;
  path.remove_prefix(kDotSlash);
  return library.starts_with(path);
}

uint32_t shell_image_size() {
  char name[kPdNameSize];
  uint32_t size = 0;
  ravix_get_process_name(kavo_process_get_id(), name, &size);
  return size;
}

uint32_t reported_depth(mem_heap_type& heap) {
  const uint32_t depth = debug_settings(heap).call_stack_depth;
  if (depth <= kMaxReportedCallers) return depth;
  REPORT_LOG("PLK: defaulting to the max allowed call stack from platform: %d",
             kMaxReportedCallers);
  return kMaxReportedCallers;
}

}  // namespace

std::optional<AddressRange> hprt_log_plk_header(mem_heap_type& heap, ReportFile& file,
                                                const char* library) {
  const uint32_t image_size = shell_image_size();
  std::optional<AddressRange> library_range;
  for (const LoadedObjects::Object& object : LoadedObjects()) {
    const bool is_shell = strcmp(object.path, kShellObjectPath) == 0;
    const uint32_t size = is_shell ? image_size : get_module_load_size(object.handle);
    const AddressRange range{object.address, object.address + size};
    if (library && is_loaded_as(library, object.path)) library_range = range;
    file.append(REPORT_TEXT("%s : %p:%p \n", object.path, dsp_pointer<const void>(range.start),
                            dsp_pointer<const void>(range.end)));
  }
  const uint64_t image_base = dsp_address(__executable_start);
  file.append(REPORT_TEXT("ravix_shell_3 : %llx:%llx\n", image_base, image_base + image_size));
  file.append(REPORT_TEXT("num_call_stack : %d \n", reported_depth(heap)));
  return library_range;
}

}  // namespace ravix::hprt
