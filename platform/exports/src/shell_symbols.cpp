// The shell's symbols, in the same form as any module's.
#include <array>
#include <cstring>

#include "base/heap.h"
#include "base/log.h"
#include "dsp_ptr.h"
#include "exports/exports.h"

namespace ravix {
namespace {

constexpr uint32_t kBucketCount = 1021;

// Sizing and filling both walk the lists through here, so the counts from allocate() fit what
// add() stores.
template <typename Action>
void for_each_export(Action action) {
  for (const Export& entry : platform_exports()) action(entry);
  for (const Export& entry : libc::exports()) action(entry);
}

// Builds ELF symbol, string and hash tables. Call allocate() once, then add() for each export,
// then publish(), which empties the owning pointers.
class SymbolTables {
 public:
  explicit SymbolTables(uint32_t base) : base_(base) {}

  bool allocate() {
    // Both totals start at 1 for the empty entries: exports "ab" and "c" need 3 symbols and 1 + 3
    // + 2 = 6 bytes of text.
    uint32_t count = 1;
    size_t text_size = 1;
    for_each_export([&](const Export& entry) {
      ++count;
      text_size += strlen(entry.name) + 1;
    });
    symbols_ = malloc_make_array<elf::Sym>(count);
    strings_ = malloc_make_array<char>(text_size);
    hash_ = malloc_make_array<uint32_t>(kHashHeaderWords + kBucketCount + count);
    return symbols_ && strings_ && hash_;
  }

  bool add(const Export& entry) {
    // An address below the base would wrap around in the unsigned subtraction of elf_address().
    if (!is_dsp_address(entry.address) || dsp_address(entry.address) < base_) {
      RAVIX_LOG(ZAL_LOG_ERROR, "export %s lies outside the shell's image", entry.name);
      return false;
    }
    const uint32_t index = symbol_count_++;
    symbols_[index] = elf::absolute_symbol(elf_address(entry.address));
    symbols_[index].st_name = strings_size_;
    const size_t size = strlen(entry.name) + 1;
    memcpy(&strings_[strings_size_], entry.name, size);
    strings_size_ += static_cast<uint32_t>(size);

    uint32_t* buckets = &hash_[kHashHeaderWords];
    uint32_t* chains = buckets + kBucketCount;
    // Puts the symbol at the head of its bucket's chain: if the bucket held 5 and 9 is added, it
    // holds 9 and chains[9] is 5. Index 0 ends a chain, and of two equal names the later one is
    // met first.
    chains[index] = std::exchange(buckets[_rtld_elf_hash(entry.name) % kBucketCount], index);
    return true;
  }

  // Gives up the tables for good.
  std::array<elf::Dyn, 5> publish() {
    hash_[0] = kBucketCount;
    // The chain count equals the number of symbols, the empty one included.
    hash_[1] = symbol_count_;
    return {{{elf::Tag::SymTab, elf_address(symbols_.release())},
             {elf::Tag::StrTab, elf_address(strings_.release())},
             {elf::Tag::StrSize, strings_size_},
             {elf::Tag::Hash, elf_address(hash_.release())},
             {elf::Tag::Null, 0}}};
  }

 private:
  static constexpr uint32_t kHashHeaderWords = 2;

  [[nodiscard]] uint32_t elf_address(const void* pointer) const {
    return dsp_address(pointer) - base_;
  }

  uint32_t base_;
  MallocPtr<elf::Sym[]> symbols_;
  MallocPtr<char[]> strings_;
  MallocPtr<uint32_t[]> hash_;
  // The first symbol and the first string are the empty ones.
  uint32_t symbol_count_ = 1;
  uint32_t strings_size_ = 1;
};

}  // namespace

uintptr_t dynsymbols() {
  uintptr_t all = 0;
  for_each_export([&](const Export& entry) { all |= reinterpret_cast<uintptr_t>(entry.address); });
  return all;
}

const elf::Dyn* make_shell_dynamic_section(uint32_t base) {
  SymbolTables tables(base);
  if (!tables.allocate()) return nullptr;
  bool complete = true;
  // Unlike a short-circuiting &&, &= still calls add() after a failure, so each export outside the
  // image is logged.
  for_each_export([&](const Export& entry) { complete &= tables.add(entry); });
  if (!complete) return nullptr;

  // Static, because the caller keeps a pointer into it; another successful call overwrites the
  // same array.
  static constinit decltype(tables.publish()) dynamic{};
  dynamic = tables.publish();
  return dynamic.data();
}

}  // namespace ravix
