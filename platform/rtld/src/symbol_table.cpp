#include "symbol_table.h"

#include <cstring>

namespace ravix {
namespace {

const elf::Sym* symbol_if_named(const SymbolTable& table, uint32_t index, const char* name) {
  if (index >= table.symbols.size()) return nullptr;
  const elf::Sym& symbol = table.symbols[index];
  const char* own = table.string_at(symbol.st_name);
  return own && own[0] == name[0] && strcmp(own, name) == 0 ? &symbol : nullptr;
}

bool bloom_admits(const GnuHashTable& gnu, uint32_t hash) {
  constexpr uint32_t kBits = GnuHashTable::kBloomBits;
  const uint32_t word = gnu.bloom[(hash / kBits) & (gnu.bloom.size() - 1)];
  const uint32_t bits = 1u << hash % kBits | 1u << (hash >> gnu.bloom_shift) % kBits;
  return (word & bits) == bits;
}

const elf::Sym* find_gnu(const SymbolTable& table, const SymbolName& name) {
  const GnuHashTable& gnu = table.gnu;
  const uint32_t hash = name.gnu_hash();
  if (!bloom_admits(gnu, hash)) return nullptr;
  const uint32_t first = gnu.buckets[hash % gnu.buckets.size()];
  if (first == 0 || first < gnu.first_hashed) return nullptr;

  for (uint32_t at = first - gnu.first_hashed; at < gnu.hashes.size(); ++at) {
    const uint32_t entry = gnu.hashes[at];
    if ((entry ^ hash) <= GnuHashTable::kChainEnd) {
      if (const auto* symbol = symbol_if_named(table, gnu.first_hashed + at, name.text()))
        return symbol;
    }
    if (entry & GnuHashTable::kChainEnd) break;
  }
  return nullptr;
}

const elf::Sym* find_sysv(const SymbolTable& table, const SymbolName& name) {
  const auto& [buckets, chains] = table.sysv;
  uint32_t index = buckets[name.elf_hash() % buckets.size()];
  // A chain with more links than there are symbols runs in a circle.
  for (size_t links = 0; index != 0 && index < chains.size() && links < chains.size(); ++links) {
    if (const auto* symbol = symbol_if_named(table, index, name.text())) return symbol;
    index = chains[index];
  }
  return nullptr;
}

}  // namespace

uint32_t SymbolName::elf_hash() const {
  if (elf_hash_ == 0) elf_hash_ = _rtld_elf_hash(text_);
  return elf_hash_;
}

uint32_t SymbolName::gnu_hash() const {
  if (gnu_hash_ == 0) gnu_hash_ = _rtld_gnu_hash(text_);
  return gnu_hash_;
}

const elf::Sym* SymbolTable::find(const SymbolName& name) const {
  return gnu.present() ? find_gnu(*this, name) : find_sysv(*this, name);
}

}  // namespace ravix
