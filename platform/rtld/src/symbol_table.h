// One object's dynamic symbols, and its hash tables over them.
//
// Every span has been checked against the object's regions. What the tables hold has not, and a
// relocation may even change it, so each index that is read from them is checked where it is used.
#pragma once

#include <cstdint>
#include <span>

#include "rtld/elf32.h"

namespace ravix {

// A name to look up. Each hash is computed when the first table of its kind asks for it.
class SymbolName {
 public:
  explicit SymbolName(const char* text) : text_(text) {}

  [[nodiscard]] const char* text() const { return text_; }
  [[nodiscard]] uint32_t elf_hash() const;
  [[nodiscard]] uint32_t gnu_hash() const;

 private:
  const char* text_;
  mutable uint32_t elf_hash_ = 0;
  mutable uint32_t gnu_hash_ = 0;
};

struct SysvHashTable {
  std::span<const uint32_t> buckets;
  std::span<const uint32_t> chains;
};

struct GnuHashTable {
  static constexpr uint32_t kChainEnd = 1;
  static constexpr uint32_t kBloomBits = 32;

  std::span<const uint32_t> bloom;
  std::span<const uint32_t> buckets;
  std::span<const uint32_t> hashes;  // of the symbols from first_hashed on
  uint32_t first_hashed = 0;
  uint32_t bloom_shift = 0;

  [[nodiscard]] bool present() const { return !buckets.empty(); }
};

struct SymbolTable {
  std::span<const elf::Sym> symbols;
  std::span<const char> strings;  // ends with a NUL, which no relocation may overwrite
  SysvHashTable sysv;
  GnuHashTable gnu;

  // nullptr for an offset outside the table.
  [[nodiscard]] const char* string_at(uint32_t offset) const {
    return offset < strings.size() ? &strings[offset] : nullptr;
  }
  [[nodiscard]] bool searchable() const { return gnu.present() || !sysv.buckets.empty(); }
  // The symbol of that name, defined or not. The table must be searchable.
  [[nodiscard]] const elf::Sym* find(const SymbolName& name) const;
};

}  // namespace ravix
