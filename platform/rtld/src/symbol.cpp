#include "symbol.h"

#include "diagnostics.h"
#include "overrides.h"
#include "state.h"

namespace ravix {
namespace {

// One lookup through several scopes, each of which may improve on a weak definition.
class Search {
 public:
  Search(const SymbolName& name, Reference reference) : name_(name), reference_(reference) {}

  // Whether the list gave a better definition.
  bool in(const rtld_objlist& list) {
    if (best_.is_strong()) return false;
    const Definition found = _rtld_symlook_list(name_, list, reference_);
    if (!found || (best_ && !found.is_strong())) return false;
    best_ = found;
    return true;
  }

  void in_scopes_of(const rtld_obj& referrer) {
    if (referrer.symbolic) best_ = _rtld_symlook_obj(name_, referrer, reference_);
    if (in(_rtld_list_main))
      RTLD_LOG(ZAL_LOG_RUNTIME_MEDIUM, "found %s in main list", name_.text());
    for (const rtld_objlist_entry& root : referrer.dags) {
      if (in(root.obj->dag_members))
        RTLD_LOG(ZAL_LOG_RUNTIME_MEDIUM, "found %s in dag of %s", name_.text(), root.obj->path);
    }
  }

  [[nodiscard]] Definition best() const { return best_; }

 private:
  const SymbolName& name_;
  Reference reference_;
  Definition best_{};
};

Definition search_for(const SymbolName& name, const elf::Sym& symbol, const rtld_obj& referrer,
                      Reference reference) {
  Search search(name, reference);
  search.in_scopes_of(referrer);
  if (search.in(_rtld_list_global))
    RTLD_LOG(ZAL_LOG_RUNTIME_MEDIUM, "%s in global list", name.text());
  if (search.best() || symbol.binding() != elf::Binding::Weak) return search.best();

  RTLD_TRACE("weak ref %s not found, set to zero", name.text());
  return {&_rtld_sym_zero, _rtld_objmain};
}

Definition resolve(uint32_t index, const rtld_obj& referrer, Reference reference) {
  const elf::Sym& symbol = referrer.symtab.symbols[index];
  const char* name = referrer.symtab.string_at(symbol.st_name);
  if (!name) {
    RTLD_FAIL("cannot find symbol for null name");
    return {};
  }
  if (is_blacklisted(name)) {
    RTLD_LOG(ZAL_LOG_ERROR, "symbol %s is blacklisted", name);
    return {};
  }

  const Definition found = index == 0 ? Definition{&_rtld_sym_zero, &referrer}
                                      : search_for(SymbolName(name), symbol, referrer, reference);
  if (const Definition chosen = apply_override(name, referrer, found)) return chosen;
  if (symbol.type() == elf::SymbolType::Section) return {&symbol, &referrer};
  RTLD_FAIL("undefined symbol %s #%ld %s in %s", reference == Reference::Plt ? "PLT " : " ", index,
            name, referrer.path);
  return {};
}

}  // namespace

Definition _rtld_symlook_obj(const SymbolName& name, const rtld_obj& obj, Reference reference) {
  if (!obj.symtab.searchable()) {
    RTLD_LOG(ZAL_LOG_ERROR, "no hash buckets found in %s", obj.path);
    return {};
  }
  const elf::Sym* symbol = obj.symtab.find(name);
  if (!symbol) return {};
  // An object that takes a function's address may let its own PLT entry stand for it.
  const bool stands_in = reference != Reference::Plt && symbol->st_value != 0 &&
                         symbol->type() == elf::SymbolType::Function;
  return symbol->defined() || stands_in ? Definition{symbol, &obj} : Definition{};
}

Definition _rtld_symlook_list(const SymbolName& name, const rtld_objlist& list,
                              Reference reference) {
  Definition weak{};
  for (const rtld_objlist_entry& entry : list) {
    const Definition found = _rtld_symlook_obj(name, *entry.obj, reference);
    if (found.is_strong()) return found;
    if (!weak) weak = found;
  }
  return weak;
}

Definition _rtld_symlook_default(const SymbolName& name, const rtld_obj& referrer,
                                 Reference reference) {
  Search search(name, reference);
  search.in_scopes_of(referrer);
  for (const rtld_objlist_entry& root : _rtld_list_global) search.in(root.obj->dag_members);
  return search.best();
}

Definition _rtld_find_symdef(uint32_t index, const rtld_obj& referrer, Reference reference,
                             std::span<Definition> cache) {
  if (index >= referrer.symtab.symbols.size()) {
    RTLD_FAIL("symbol symnum %lu not in obj range", index);
    return {};
  }
  if (cache.empty()) return resolve(index, referrer, reference);
  if (!cache[index]) cache[index] = resolve(index, referrer, reference);
  return cache[index];
}

bool is_blacklisted(const char* name) {
  return _rtld_vtbl.sym_blacklist && _rtld_vtbl.sym_blacklist(name) == 0;
}

}  // namespace ravix
