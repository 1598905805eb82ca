#include "loaded_module.h"

#include <utility>

#include "ZAL/std.h"
#include "ZAL_utils/logging.h"
#include "hooks.h"
#include "ravix_heap/user_heap.h"
#include "rtld/dl.h"
#include "trace.h"

namespace ravix::mod_table {
namespace {

// The oldest interface compiler whose skeletons are accepted.
constexpr uint32_t _tolc_exe_version = 10043;
constexpr char kIdlVersionOption[] = "_idlver=";

// A name that is made from a URI. Its room suffices for the longest.
class Name {
 public:
  explicit Name(std::string_view uri)
      : capacity_(static_cast<uint32_t>(2 * uri.size() + kRoomForAffixes)),
        text_(rpc_make_array<char>(capacity_)) {}

  explicit operator bool() const { return text_ != nullptr; }
  [[nodiscard]] uint32_t capacity() const { return capacity_; }

  const char* set(const char* prefix, std::string_view stem, const char* infix = "",
                  const char* suffix = "") {
    std_snprintf(text_.get(), static_cast<int>(capacity_), "%s%.*s%s%s", prefix, width(stem),
                 stem.data(), infix, suffix);
    return text_.get();
  }

 private:
  static constexpr size_t kRoomForAffixes = 53;

  uint32_t capacity_;
  RpcPtr<char[]> text_;
};

// Loads one module's library and finds its skeleton.
class Loader {
 public:
  Loader(open_mod& module, Name& scratch) : module_(module), scratch_(scratch) {}

  LoadResult load(const char* library) {
    MOD_TRACE("calling dlopen for %s", library);
    module_.library = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    MOD_TRACE("got %p for dlopen %s", module_.library, library);
    if (!module_.library) return {OMN_ERR_LOADFAILED, true};

    if (const int code = check_idl_version()) return {code};
    if (!find_entry()) return {OMN_ERR_NOSYMBOL, true};
    return {check_compiler_version()};
  }

  void announce(const char* library) {
    const module_open_hook hook = mNotify.open.get();
    if (!hook) return;
    uint32_t address = 0;
    uint32_t size = 0;
    dlinfo(module_.library, RTLD_DI_LOAD_ADDRESS, &address);
    dlinfo(module_.library, RTLD_DI_LOAD_SIZE, &size);
    hook(scratch_.set("", get_filename_from_path(library)), scratch_.capacity(), module_.library,
         address, size);
  }

 private:
  // Looks up the entry's name with a suffix.
  void* symbol(const char* suffix) {
    const char* name = module_.uri.plain()
                           ? scratch_.set("", module_.text(), "_skel_invoke", suffix)
                           : scratch_.set("", module_.uri.sym, suffix);
    MOD_TRACE("calling dlsym for %s", name);
    return dlsym(module_.library, name);
  }

  // A caller that sends its interface version counts on the skeleton to compare it.
  int check_idl_version() {
    if (!strstr(module_.text(), kIdlVersionOption)) return OMN_SUCCESS;
    const auto* own_uri = static_cast<const char*>(symbol("_uri"));
    if (own_uri && strstr(own_uri, kIdlVersionOption)) return OMN_SUCCESS;
    RAVIX_LOG(ZAL_LOG_ERROR, "Stub IDL version enabled, but Skel IDL version is not enabled\n");
    return OMN_ERR_IDLVERSION;
  }

  bool find_entry() {
    Entry& entry = module_.entry;
    if (module_.uri.plain())
      entry.invoke = reinterpret_cast<skel_invoke_fn>(symbol(""));
    else
      entry.handle_invoke = reinterpret_cast<skel_handle_invoke_fn>(symbol(""));
    MOD_TRACE("for _skel_invoke dlsym returned %p %p", entry.invoke, entry.handle_invoke);
    return static_cast<bool>(entry);
  }

  int check_compiler_version() {
    const auto* version = static_cast<const uint32_t*>(symbol("_tolc_version"));
    if (!version) {
      RAVIX_LOG(ZAL_LOG_HIGH,
                "Older TOLC executable was used to build skel library, tolc.exe must have "
                "version >= %lu",
                _tolc_exe_version);
      return OMN_ERR_UNSUPPORTED;
    }
    if (*version < _tolc_exe_version) {
      RAVIX_LOG(ZAL_LOG_HIGH, "TOLC executable version to build skel library %u must be >= %lu",
                *version, _tolc_exe_version);
      return OMN_ERR_UNSUPPORTED;
    }
    RAVIX_LOG(ZAL_LOG_HIGH, "TOLC version for skel library is %u >= %u, version check passed!",
              *version, _tolc_exe_version);
    return OMN_SUCCESS;
  }

  open_mod& module_;
  Name& scratch_;
};

int parse_and_trace(open_mod& module) {
  MOD_TRACE("calling parse_uri");
  RAVIX_TRY(module.parse());
  MOD_TRACE("done calling parse_uri");
  const mod_uri& uri = module.uri;
  MOD_TRACE("vals %d %d %d %d", width(uri.file), width(uri.sym), width(uri.ver),
            width(uri.hpriority));
  return OMN_SUCCESS;
}

}  // namespace

LoadResult open_mod_table_open_dynamic(open_mod_table& table, const char* uri, uint32_t& handle) {
  constexpr uint16_t kFirstMarker = 1;

  const std::string_view text = uri;
  Name library_name(text);
  Name scratch(text);
  RpcPtr<open_mod> module = open_mod::make(text);
  if (!library_name || !scratch || !module) return {fail(OMN_ERR_NORPCMEMORY)};
  if (const int code = parse_and_trace(*module)) return {code};

  const char* library = module->uri.plain() ? library_name.set("lib", module->text(), "_skel.so")
                                            : library_name.set("", module->uri.file);
  const LoadingVote vote(library);
  Loader loader(*module, scratch);
  if (const LoadResult loaded = loader.load(library); loaded.code) return loaded;
  if (const int code = module->open_session(module->text())) return {code};
  loader.announce(library);

  open_mod_table::Added added;
  if (const int code = table.add(std::move(module), added)) return {code};
  // Leak reports tell what was allocated after this point.
  if (added.alone) ravix_user_heap_set_marker(0, kFirstMarker);
  handle = added.handle;
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: Module %s opened with handle 0x%x", __func__, library, handle);
  return {};
}

int unload_with_leak_report(open_mod& module) {
  constexpr uint32_t kBeforeUnload = 0;
  constexpr uint32_t kAfterUnload = 1;

  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t count = 0;
  ravix_user_heap_get_block_info(kBeforeUnload, module.file, &start, &end, &count);
  const int result = dlclose(std::exchange(module.library, nullptr));
  ravix_user_heap_get_block_info(kAfterUnload, module.file, &start, &end, &count);
  return result;
}

}  // namespace ravix::mod_table
