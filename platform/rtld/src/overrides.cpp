#include "overrides.h"

#include "diagnostics.h"
#include "state.h"

namespace ravix {
namespace {

// A symbol of the shell, made for one replacement. Every module shares it, and it is never freed.
struct Override : ListNode<> {
  elf::Sym symbol;
};

// Guards the list: both relocation jobs and any lazy binder may add to it at once.
constinit Mutex overrides_mutex;
constinit List<Override> overrides;

const elf::Sym* symbol_for(uint32_t replacement) {
  const uint32_t value = replacement - _rtld_objmain->regions.front().base;
  ScopedLock lock(overrides_mutex);
  const auto has_value = [&](const Override& known) { return known.symbol.st_value == value; };
  if (const Override* known = overrides.find_if(has_value)) return &known->symbol;

  Override* added = rtld_make<Override>().release();
  if (!added) return nullptr;
  added->symbol = elf::absolute_symbol(value);
  overrides.push_back(*added);
  return &added->symbol;
}

}  // namespace

Definition apply_override(const char* name, const rtld_obj& referrer, Definition found) {
  if (!_rtld_vtbl.sym_override) return found;
  const uint32_t present = found ? found.symbol->st_value + found.obj->regions.front().base : 0;
  uint32_t replacement = 0;
  if (_rtld_vtbl.sym_override(referrer.path, name, present, &replacement) != 0) return found;

  const elf::Sym* symbol = symbol_for(replacement);
  if (!symbol) return found;
  RTLD_LOG(ZAL_LOG_RUNTIME_MEDIUM, "%s override", name);
  return {symbol, _rtld_objmain};
}

}  // namespace ravix
