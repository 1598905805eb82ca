// The functions and objects that the shell offers to modules.
#pragma once

#include <cstdint>
#include <span>

#include "rtld/elf32.h"
#include "toolchain/exports.h"

namespace ravix {

// All but the C library's, which libc::exports lists.
std::span<const Export> platform_exports();

// The OR of all their addresses, so that the link keeps every one. 0 when there are none.
[[nodiscard]] uintptr_t dynsymbols();

// Builds the shell's ELF32 symbol, string and hash tables from both lists, for the runtime linker
// to take as its first object. Addresses in them count from `base`. They are never freed. nullptr
// when out of memory, or when an export has no DSP address.
[[nodiscard]] const elf::Dyn* make_shell_dynamic_section(uint32_t base);

}  // namespace ravix
