#include "static_table.h"

#include <atomic>

#include "base/lock.h"
#include "mod_table/mod_table.h"
#include "platform_libs/libraries.h"
#include "registry.h"

namespace ravix::mod_table {
namespace {

// Each is followed by its name.
struct static_mod {
  UT_hash_handle hh;
  Entry entry;
};

struct const_mod {
  UT_hash_handle hh;
  Entry entry;
  uint32_t handle;
};

// Usable from the start of the image, so a registration may precede the library's init.
struct StaticTable {
  Mutex mutex;  // guards the registries; never held while a skeleton runs
  Registry<static_mod> overrides;
  Registry<static_mod> statics;
  Registry<const_mod> consts;
  // No fixed handle is higher, so the calls of open modules pass the mutex by.
  std::atomic<uint32_t> highest_const = 0;

  Registry<static_mod>& of(StaticKind kind) {
    return kind == StaticKind::Override ? overrides : statics;
  }
};

constinit StaticTable static_mod_table_obj;

int log_failure(int code, const char* function) {
  if (code) RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, function);
  return code;
}

int static_mod_add(StaticKind kind, const char* name, const Entry& entry) {
  auto module = make_with_text<static_mod>(name);
  if (!module) return log_failure(fail(OMN_ERR_NORPCMEMORY), __func__);
  module->entry = entry;

  ScopedLock lock(static_mod_table_obj.mutex);
  Registry<static_mod>& registry = static_mod_table_obj.of(kind);
  static_mod* earlier = registry.find(name);
  const int code = registry.add(module, text_of(*module), __func__);
  // A table that grows reorders its chains, which could bring the earlier record to light again.
  if (code == OMN_SUCCESS && earlier) registry.remove(*earlier);
  lock.unlock();
  return log_failure(code, __func__);
}

int static_mod_table_register_const_handle(uint32_t handle, const char* name, const Entry& entry) {
  auto module = make_with_text<const_mod>(name);
  if (!module) return log_failure(fail(OMN_ERR_NORPCMEMORY), __func__);
  module->entry = entry;
  module->handle = handle;

  ScopedLock lock(static_mod_table_obj.mutex);
  Registry<const_mod>& consts = static_mod_table_obj.consts;
  const std::string_view key = key_of(module->handle);
  const int code = consts.find(key) ? OMN_ERR_EXITING : consts.add(module, key, __func__);
  if (handle > static_mod_table_obj.highest_const) static_mod_table_obj.highest_const = handle;
  lock.unlock();
  return log_failure(code, __func__);
}

// The table is constant-initialised, so a registration never waits for it and there is nothing
// left to construct when the library starts.
int mod_table_ctor() { return OMN_SUCCESS; }

void mod_table_dtor() {
  ScopedLock lock(static_mod_table_obj.mutex);
  static_mod_table_obj.statics.clear();
  static_mod_table_obj.overrides.clear();
  static_mod_table_obj.consts.clear();
}

template <typename Record>
std::optional<Entry> find_entry(const Registry<Record>& registry, std::string_view key) {
  ScopedLock lock(static_mod_table_obj.mutex);
  const Record* found = registry.find(key);
  return found ? std::optional(found->entry) : std::nullopt;
}

}  // namespace

std::optional<Entry> find_static(StaticKind kind, std::string_view name) {
  return find_entry(static_mod_table_obj.of(kind), name);
}

std::optional<Entry> find_fixed(uint32_t handle) {
  if (handle > static_mod_table_obj.highest_const) return std::nullopt;
  return find_entry(static_mod_table_obj.consts, key_of(handle));
}

}  // namespace ravix::mod_table

namespace ravix {

using namespace mod_table;

int mod_table_register_static_override(const char* name, skel_invoke_fn invoke) {
  return static_mod_add(StaticKind::Override, name, {.invoke = invoke});
}

int mod_table_register_static_override1(const char* uri, skel_handle_invoke_fn handle_invoke) {
  return static_mod_add(StaticKind::Override, uri, {.handle_invoke = handle_invoke});
}

int mod_table_register_static(const char* name, skel_invoke_fn invoke) {
  return static_mod_add(StaticKind::Fallback, name, {.invoke = invoke});
}

int mod_table_register_static1(const char* uri, skel_handle_invoke_fn handle_invoke) {
  return static_mod_add(StaticKind::Fallback, uri, {.handle_invoke = handle_invoke});
}

int mod_table_register_const_handle(uint32_t handle, const char* name, skel_invoke_fn invoke) {
  return static_mod_table_register_const_handle(handle, name, {.invoke = invoke});
}

int mod_table_register_const_handle1(uint32_t handle, uint64_t handle64, const char* name,
                                     skel_handle_invoke_fn handle_invoke) {
  return static_mod_table_register_const_handle(
      handle, name, {.handle_invoke = handle_invoke, .handle64 = handle64});
}

RAVIX_PLATFORM_LIBRARY(mod_table, mod_table_ctor, mod_table_dtor)

}  // namespace ravix
