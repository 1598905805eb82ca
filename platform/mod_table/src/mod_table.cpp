#include "mod_table/mod_table.h"

#include "ZAL/std.h"
#include "hooks.h"
#include "loaded_module.h"
#include "rtld/dl.h"
#include "static_module.h"
#include "trace.h"

namespace ravix {
namespace {

using namespace mod_table;

// What the runtime linker had to say about one open or close.
struct LinkerReport {
  int code = OMN_SUCCESS;
  LoaderErrorText text{};  // ours to log: the caller's buffer may be empty or hold anything

  void take(int linker_code, std::span<char> dlerr) {
    code = linker_code;
    text = dlerror_text();
    if (!dlerr.empty()) std_strlcpy(dlerr.data(), text.data(), static_cast<int>(dlerr.size()));
  }
};

int open_module(const char* uri, uint32_t& handle, std::span<char> dlerr, LinkerReport& report) {
  open_mod_table* table = nullptr;
  RAVIX_TRY(open_mod_table::get_or_create(table));
  if (open_mod_table_open_from_static(*table, StaticKind::Override, uri, handle) == OMN_SUCCESS)
    return OMN_SUCCESS;

  const LoadResult loaded = open_mod_table_open_dynamic(*table, uri, handle);
  if (loaded.code == OMN_SUCCESS) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for %s", loaded.code,
            "open_mod_table_open_dynamic", uri);
  if (!loaded.absent) return loaded.code;

  report.take(loaded.code, dlerr);
  MOD_TRACE("dlerror:%d:%s", report.code, report.text.data());
  MOD_TRACE("dynammic open failed, trying static");
  if (open_mod_table_open_from_static(*table, StaticKind::Fallback, uri, handle) == OMN_SUCCESS)
    report.code = OMN_SUCCESS;
  return OMN_SUCCESS;
}

int unload_module(open_mod& module, std::span<char> dlerr, LinkerReport& report) {
  MOD_TRACE("%s: deleting %s %p", "open_mod_table_close", module.text(), &module);
  const LoadingVote vote(module.file);
  mNotify.close(module.library);
  module.end_session();
  if (module.library) {
    if (const int code = unload_with_leak_report(module)) report.take(code, dlerr);
  }
  if (report.code == OMN_SUCCESS && module.file) {
    RAVIX_LOG(ZAL_LOG_HIGH, "%s: unloaded %s ,module %s closed", "open_mod_table_close",
              module.file, module.text());
  }
  return report.code;
}

int open_mod_table_close(uint32_t handle, std::span<char> dlerr, LinkerReport& report) {
  open_mod_table* table = nullptr;
  RAVIX_TRY(open_mod_table::get(table));
  open_mod* module = table->withdraw(handle);
  if (!module) {
    return RAVIX_FAIL(OMN_ERR_NOTOPEN, "Error 0x%x: %s failed for handle 0x%llx", __func__,
                      uint64_t{handle});
  }
  const RpcPtr<open_mod> last = table->release(*module);
  return last ? unload_module(*last, dlerr, report) : OMN_SUCCESS;
}

int log_invoke_failure(int code, uint32_t handle, uint32_t sc) {
  // The listener's calls fail in the ordinary course of an exit.
  if (code != OMN_SUCCESS && handle != kListenerHandle) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for handle 0x%x, sc 0x%x", code,
              "open_mod_table_handle_invoke", handle, sc);
  }
  return code;
}

int call_entry(const Entry& entry, uint32_t handle, uint32_t sc, remote_arg* args) {
  const bool hooked = handle > kLastFixedHandle;
  if (hooked) mNotify.method_start(handle, REMOTE_SCALARS_METHOD(sc));
  const int result = entry.call(sc, args);
  if (hooked) mNotify.method_end(handle, REMOTE_SCALARS_METHOD(sc));
  return log_invoke_failure(result, handle, sc);
}

int route(uint32_t handle, uint32_t sc, remote_arg* args) {
  open_mod_table* table = nullptr;
  RAVIX_TRY(open_mod_table::get_or_create(table));
  // These never wait for the open table's locks, whose holder may be in a reverse invocation.
  if (const std::optional<Entry> fixed = find_fixed(handle))
    return call_entry(*fixed, handle, sc, args);

  open_mod* module = table->acquire(handle);
  if (!module) return log_invoke_failure(fail(OMN_ERR_BADHANDLE), handle, sc);
  const int result = call_entry(module->entry, handle, sc, args);
  if (const RpcPtr<open_mod> closed_meanwhile = table->release(*module))
    closed_meanwhile->end_session();
  return result;
}

}  // namespace

int mod_table_open(const char* uri, uint32_t* handle, std::span<char> dlerr, int32_t* load_error) {
  MOD_TRACE("mod_table_open for %s", uri);
  *handle = 0;
  LinkerReport report;
  const int code = open_module(uri, *handle, dlerr, report);
  if (load_error) *load_error = report.code;
  MOD_TRACE("%s: for %s nErr: %d", __func__, uri, report.code);
  MOD_TRACE("done open for %s rv %d handle: 0x%x", uri, code, *handle);
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for %s (dlerr: %s)\n", code, __func__, uri,
              report.text.data());
  }
  return code;
}

int mod_table_invoke(uint32_t handle, uint32_t sc, remote_arg* args) {
  const int result = route(handle, sc, args);
  MOD_TRACE("%s: invoke rv handle 0x%x, sc 0x%x, nErr 0x%x", __func__, handle, sc, result);
  return result;
}

int mod_table_close(uint32_t handle, std::span<char> dlerr, int32_t* unload_error) {
  LinkerReport report;
  const int code = open_mod_table_close(handle, dlerr, report);
  if (unload_error) *unload_error = report.code;
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for handle 0x%x (%s)", code, __func__, handle,
              report.text.data());
  }
  return code;
}

}  // namespace ravix
