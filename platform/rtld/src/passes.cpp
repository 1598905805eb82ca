// The relocation passes and the lazy binder. Every result is 32 bits wide.
#include "address.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "diagnostics.h"
#include "relocate.h"
#include "state.h"
#include "symbol.h"

namespace ravix {
namespace {

using elf::Rela;
using elf::Relocation;

uint8_t* slot_of(const rtld_obj& obj, const Rela& entry) {
  return writable_slot(obj, entry.r_offset, sizeof(uint32_t));
}

// One store where the slot is aligned: another thread may be jumping through it.
void store(uint8_t* slot, uint32_t value, const char* formula) {
  if (is_aligned(dsp_address(slot), sizeof(value))) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(slot), value, __ATOMIC_RELAXED);
  } else {
    RTLD_DETAIL("unaligned relocation ptr %p", slot);
    memcpy(slot, &value, sizeof(value));
  }
  RTLD_DETAIL("setting relocation at address %p with value %p for %s", slot, value, formula);
}

uint32_t target_of(const Definition& definition, const Rela& entry) {
  return _rtld_elfva_to_sysva(*definition.obj, definition.symbol->st_value + entry.r_addend);
}

void store_symbol(const Rela& entry, const Definition& definition, uint8_t* slot) {
  if (entry.type() == Relocation::TlsModule)
    return store(slot, definition.obj->tls.module, "TLS module");
  if (entry.type() == Relocation::TlsOffset) {
    // Without a symbol the addend is an offset in the object's own block.
    const uint32_t value = entry.symbol() == 0 ? 0 : definition.symbol->st_value;
    return store(slot, value + entry.r_addend, "S + A, untranslated");
  }

  const uint32_t target = target_of(definition, entry);
  store(slot, target, "S + A");
  if (entry.type() == Relocation::GotData) {
    RTLD_DETAIL("relocated nonplt glob_dat to: %p", target);
  } else if (entry.type() == Relocation::JumpSlot) {
    RTLD_DETAIL("relocated nonplt jmp_slot to: %p", target);
  } else {
    RTLD_DETAIL("relocated nonplt type 32 st_value: %p r_addend: %p where: %p",
                definition.symbol->st_value, entry.r_addend, slot);
  }
}

int apply(const rtld_obj& obj, const Rela entry, std::span<Definition> cache) {
  uint8_t* slot = slot_of(obj, entry);
  if (!slot) return -1;
  switch (entry.type()) {
    case Relocation::None:
      return 0;
    case Relocation::Absolute:
    case Relocation::GotData:
    case Relocation::JumpSlot:
    case Relocation::TlsModule:
    case Relocation::TlsOffset: {
      const Definition definition = _rtld_find_symdef(entry.symbol(), obj, Reference::Plain, cache);
      if (!definition) return -1;
      store_symbol(entry, definition, slot);
      return 0;
    }
    case Relocation::Relative: {
      const uint32_t target = _rtld_elfva_to_sysva(obj, entry.r_addend);
      store(slot, target, "B + A");
      RTLD_DETAIL("relocated nonplt relative to: %p", target);
      return 0;
    }
    case Relocation::Copy:
      return obj.is_shared_object ? RTLD_FAIL("Unexpected R_COPY relocation in %s", obj.path) : 0;
    case Relocation::ThreadPointerOffset:
      return RTLD_FAIL("unsupported reloc TPREL_32 id: %ld in non-PLT reloc %s",
                       static_cast<int>(entry.type()), obj.path);
  }
  return RTLD_FAIL("unsupported reloc %ld in non-PLT reloc %s", static_cast<int>(entry.type()),
                   obj.path);
}

int check_jump_slot(const Rela& entry) {
  return entry.type() == Relocation::JumpSlot ? 0 : RTLD_FAIL("Bad JMP_SLOT in r_info");
}

}  // namespace

int _rtld_relocate_nonplt_objects(const rtld_obj& obj) {
  const size_t count = obj.symtab.symbols.size();
  const auto cache = rtld_make_array<Definition>(count);
  if (!cache) return OMN_ERR_BADPTR;
  for (const Rela& entry : obj.rela) RAVIX_TRY(apply(obj, entry, {cache.get(), count}));
  return 0;
}

int _rtld_relocate_plt_lazy(const rtld_obj& obj) {
  if (obj.plt_rela.empty()) return 0;
  RAVIX_TRY(check_jump_slot(obj.plt_rela.front()));
  if (obj.plt_rela.front().symbol() == 0) return RTLD_FAIL("NULL r_info info");

  for (const Rela& entry : obj.plt_rela) {
    uint8_t* slot = slot_of(obj, entry);
    if (!slot) return -1;
    // As linked, the slot holds the ELF address of the PLT code that calls the binder.
    uint32_t linked = 0;
    memcpy(&linked, slot, sizeof(linked));
    const uint32_t stub = _rtld_elfva_to_sysva(obj, linked);
    store(slot, stub, "PLT entry");
    RTLD_DETAIL("relocated plt lazy to: %p", stub);
  }
  return 0;
}

int _rtld_relocate_plt_objects(const rtld_obj& obj) {
  int result = 0;
  for (const Rela entry : obj.plt_rela) {
    RAVIX_TRY(check_jump_slot(entry));
    const Definition definition = _rtld_find_symdef(entry.symbol(), obj, Reference::Plt);
    if (!definition) {
      // Going on names every missing function in the log, not only the first.
      RTLD_LOG(ZAL_LOG_ERROR, "plt object relocation failure");
      result = -1;
      continue;
    }
    uint8_t* slot = slot_of(obj, entry);
    if (!slot) return -1;
    const uint32_t target = target_of(definition, entry);
    store(slot, target, "S + A");
    RTLD_DETAIL("relocated plt to: %p", target);
  }
  return result;
}

int _rtld_relocate_tls(const rtld_obj& obj) {
  for (const Rela& entry : obj.rela) {
    if (!slot_of(obj, entry)) return -1;
    if (entry.type() == Relocation::TlsModule) RAVIX_TRY(apply(obj, entry, {}));
  }
  return 0;
}

uint32_t _rtld_bind(const rtld_obj& obj, uint32_t index) {
  const Rela entry = index < obj.plt_rela.size() ? obj.plt_rela[index] : Rela{};
  if (check_jump_slot(entry) != 0) return 0;

  ScopedLock lock(dlscopemutex);
  const Definition definition = _rtld_find_symdef(entry.symbol(), obj, Reference::Plt);
  if (!definition) return 0;
  const uint32_t target = target_of(definition, entry);
  lock.unlock();

  uint8_t* slot = slot_of(obj, entry);
  if (!slot) return 0;
  // A slot in a sealed page keeps leading here.
  if (!keeps_permission(obj, dsp_address(slot), sizeof(target), KAVO_PERM_WRITE)) return target;
  store(slot, target, "new_value");
  RTLD_DETAIL("bind to new address: %p", slot);
  return target;
}

}  // namespace ravix
