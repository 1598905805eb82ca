// Finding the definition of a symbol among the loaded objects.
//
// The caller holds the API lock or dlscopemutex, or is a job that the API lock's holder waits for.
#pragma once

#include <span>

#include "object.h"

namespace ravix {

struct Definition {
  const elf::Sym* symbol;
  const rtld_obj* obj;

  explicit operator bool() const { return symbol != nullptr; }
  [[nodiscard]] bool is_strong() const { return symbol && symbol->binding() != elf::Binding::Weak; }
};

// A PLT slot must get the function itself, never another object's PLT entry for it.
enum class Reference { Plain, Plt };

Definition _rtld_symlook_obj(const SymbolName& name, const rtld_obj& obj, Reference reference);
// The first strong definition, or else the first weak one.
Definition _rtld_symlook_list(const SymbolName& name, const rtld_objlist& list,
                              Reference reference);
// Everywhere that `referrer` can see, without the shell's policies.
Definition _rtld_symlook_default(const SymbolName& name, const rtld_obj& referrer,
                                 Reference reference);

// What one of the referrer's symbols binds to, the shell's policies applied. `cache` is empty, or
// has an entry for each of the referrer's symbols.
Definition _rtld_find_symdef(uint32_t index, const rtld_obj& referrer, Reference reference,
                             std::span<Definition> cache = {});

bool is_blacklisted(const char* name);

}  // namespace ravix
