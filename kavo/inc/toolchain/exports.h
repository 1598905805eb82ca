// Lists of the symbols that modules may bind to.
//
// Keep each list const. The address of a shared library's function is then its PLT entry, which is
// a DSP address, whereas in writable data it would be the function itself, which is not.
#pragma once

#include <span>

namespace ravix {

struct Export {
  const char* name;
  const void* address;
};

namespace libc {

// The C library's part of the shell's symbol table.
std::span<const Export> exports();

}  // namespace libc
}  // namespace ravix

// An entry for a function or variable that has another name here than it has for modules.
#define RAVIX_EXPORT_AS(name, entity) \
  ::ravix::Export{#name, reinterpret_cast<const void*>(&entity)},

// For a list of C symbols, first to declare them and then to make their entries. The declaration is
// by link name, so it needs no header and knows no overloads.
#define RAVIX_DECLARE_EXPORT(name) extern "C" void exported_##name() asm(#name);
#define RAVIX_EXPORT(name) ::ravix::Export{#name, reinterpret_cast<const void*>(&exported_##name)},
