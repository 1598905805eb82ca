// Questions about an address: which object, and which of its symbols, it belongs to.
#include <atomic>

#include "ZAL/std.h"
#include "address.h"
#include "diagnostics.h"
#include "kavo/system.h"
#include "rtld/link_map.h"
#include "state.h"

namespace ravix {
namespace {

// 0 for a symbol that names no place in the object. It records no error, and so takes no lock.
uint32_t place_of(const rtld_obj& obj, const elf::Sym& symbol) {
  if (!symbol.defined() || symbol.st_shndx == elf::kSectionCommon ||
      symbol.type() == elf::SymbolType::Tls)
    return 0;
  const mapbases* region = region_of(obj, symbol.st_value);
  return region ? region->base + (symbol.st_value - region->elf_base) : 0;
}

bool describe(const void* address, Dl_info& info) {
  const rtld_obj* obj = _rtld_obj_from_addr(address);
  if (!obj) return false;
  info = {.dli_fname = obj->path, .dli_fbase = dsp_pointer(obj->regions.front().base)};

  const uint32_t target = dsp_address(address);
  uint32_t nearest = 0;
  for (const elf::Sym& symbol : obj->symtab.symbols) {
    const uint32_t place = place_of(*obj, symbol);
    if (place == 0 || place > target || place < nearest) continue;
    nearest = place;
    info.dli_sname = obj->symtab.string_at(symbol.st_name);
    if (place == target && symbol.binding() != elf::Binding::Local) break;
  }
  info.dli_saddr = dsp_pointer(nearest);
  return true;
}

int check_arguments(const void* address, const Dl_info* info) {
  return address && info ? 0 : RTLD_FAIL("NULL shared object address or info");
}

}  // namespace

bool take_link_lock_briefly() {
  constexpr int kAttempts = 50;
  constexpr uint64_t kPauseUs = 1000;
  static constinit std::atomic<bool> abandoned = false;
  if (dllinkmutex.held_by_caller() || abandoned.load(std::memory_order_relaxed)) return false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (dllinkmutex.try_lock()) return true;
    kavo_timer_sleep(kPauseUs);
  }
  abandoned.store(true, std::memory_order_relaxed);
  return false;
}

int dladdr(const void* address, Dl_info* info) {
  if (check_arguments(address, info) != 0) return 0;
  // Filled in afterwards: a bad pointer must not fault while the lock is held.
  Dl_info found{};
  ScopedLock lock(dllinkmutex);
  const bool known = describe(address, found);
  lock.unlock();
  if (known) {
    *info = found;
    return 1;
  }
  RTLD_LOG(ZAL_LOG_ERROR, "%s: _rtld_obj_from_addr failed 0x%x", __func__, address);
  RTLD_RECORD("no shared object contains address");
  return 0;
}

int ravix_dladdr(const void* address, Dl_info* info) {
  if (check_arguments(address, info) != 0) return 0;
  const bool known = [&] {
    if (!take_link_lock_briefly()) return describe(address, *info);
    const bool found = describe(address, *info);
    dllinkmutex.unlock();
    return found;
  }();
  if (known) return 1;
  RTLD_FAIL("%s: _rtld_obj_from_addr failed 0x%x", __func__, address);
  return 0;
}

int ravix_get_skel_name(uint32_t address, char* buffer, uint32_t size) {
  ScopedLock lock(dlmutex);
  const rtld_obj* obj = _rtld_obj_from_addr(dsp_pointer(address));
  if (obj) std_strlcpy(buffer, obj->path, static_cast<int>(size));
  return obj != nullptr;
}

}  // namespace ravix
