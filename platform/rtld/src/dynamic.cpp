/*
 * Turns the dynamic section of a placed object into checked spans and addresses on the rtld_obj. A
 * Digest lives for one call: a first pass over the entries records addresses, sizes and needed
 * libraries, and later steps turn these into tables through view(). The order in run() matters,
 * since symbols are counted from the two hash tables and names are checked against the string
 * table. The first failing step ends the run, and what the object has been given by then stays in
 * it.
 */
#include "dynamic.h"

#include <algorithm>

#include "address.h"
#include "arch/arch.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "diagnostics.h"

namespace ravix {
namespace {

using elf::Tag;

// A table as the dynamic section gives it. The address is a run-time one, 0 when there is none.
struct Extent {
  uint32_t address = 0;
  uint32_t size = 0;
};

// Collects the entries first, since they come in any order, and then checks the tables.
class Digest {
 public:
  explicit Digest(rtld_obj& obj) : obj_(obj) {}

  int run() {
    RAVIX_TRY(read_entries());
    RAVIX_TRY(read_strings());
    RAVIX_TRY(read_sysv_hash());
    RAVIX_TRY(read_gnu_hash());
    RAVIX_TRY(read_symbols());
    RAVIX_TRY(read_relocations(rela_, Tag::Rela, obj_.rela, obj_.plt_rela));
    RAVIX_TRY(read_relocations(rel_, Tag::Rel, obj_.rel, obj_.plt_rel));
    RAVIX_TRY(read_plt_got());
    RAVIX_TRY(read_function(init_, obj_.init));
    RAVIX_TRY(read_function(fini_, obj_.fini));
    return read_names();
  }

 private:
  int read_entries();
  int take(elf::Dyn& entry);
  int add_needed(uint32_t name);
  int read_strings();
  int read_sysv_hash();
  int read_gnu_hash();
  int read_gnu_chains(uint32_t address);
  int read_symbols();
  template <typename Entry>
  int read_relocations(Extent all, Tag kind, std::span<const Entry>& plain,
                       std::span<const Entry>& plt);
  int read_plt_got();
  int read_function(uint32_t elf_address, void (*&function)());
  int read_names();

  // Fails when the address translates to 0, so a table that was located never has address 0 and
  // the later steps can read 0 as "no such entry".
  int locate(uint32_t elf_address, uint32_t& address) const {
    address = _rtld_elfva_to_sysva(obj_, elf_address);
    return address != 0 ? 0 : -1;
  }

  [[nodiscard]] int malformed(const char* what) const {
    return RTLD_FAIL("malformed %s in %s", what, obj_.path);
  }

  // The one place where numbers from the file become a span.
  template <typename T>
  int view(const char* what, uint32_t address, uint64_t count, std::span<T>& table) const {
    // An empty table succeeds without a look at its address, and `table` keeps what it held.
    // Callers that continue from the end of a table must handle a count of 0 themselves.
    if (count == 0) return 0;
    // The product needs 64 bits: 0x20000000 entries of 8 bytes make 0x100000000, which 32 bits
    // would cut to 0 and let past the size check.
    const uint64_t size = count * sizeof(T);
    if (!is_aligned(address, alignof(T)) || size > bytes_after(obj_, address) ||
        !keeps_permission(obj_, address, size, KAVO_PERM_READ))
      return malformed(what);
    table = {dsp_pointer<T>(address), static_cast<size_t>(count)};
    return 0;
  }

  rtld_obj& obj_;
  Extent strings_, rela_, rel_;
  uint32_t symbols_ = 0, sysv_hash_ = 0, gnu_hash_ = 0;
  // These are ELF addresses still.
  uint32_t plt_ = 0, plt_got_ = 0, init_ = 0, fini_ = 0;
  uint32_t plt_size_ = 0;
  Tag plt_kind_ = Tag::Null;
  const elf::Dyn* run_path_ = nullptr;
};

template <typename T>
uint32_t end_of(std::span<T> table) {
  return dsp_address(table.data()) + static_cast<uint32_t>(table.size_bytes());
}

// The section carries no count, so each entry is checked on its own before its tag is read, and
// the Null entry ends the walk.
int Digest::read_entries() {
  for (uint32_t address = obj_.dynamic;; address += sizeof(elf::Dyn)) {
    std::span<elf::Dyn> entry;
    RAVIX_TRY(view("dynamic section", address, 1, entry));
    if (entry[0].d_tag == Tag::Null) return 0;
    RAVIX_TRY(take(entry[0]));
  }
}

// The entry is a mutable reference because Debug writes into the module's own memory and RunPath
// keeps a pointer into it. A repeated address or size replaces the earlier one, whereas each
// Needed adds another edge.
int Digest::take(elf::Dyn& entry) {
  const uint32_t value = entry.d_val;
  // clang-format off
  switch (entry.d_tag) {
    case Tag::Needed:     return add_needed(value);
    case Tag::Hash:       return locate(value, sysv_hash_);
    case Tag::GnuHash:    return locate(value, gnu_hash_);
    case Tag::StrTab:     return locate(value, strings_.address);
    case Tag::SymTab:     return locate(value, symbols_);
    case Tag::Rela:       return locate(value, rela_.address);
    case Tag::Rel:        return locate(value, rel_.address);
    case Tag::StrSize:    strings_.size = value; break;
    case Tag::RelaSize:   rela_.size = value; break;
    case Tag::RelSize:    rel_.size = value; break;
    case Tag::JmpRel:     plt_ = value; break;
    case Tag::PltRelSize: plt_size_ = value; break;
    case Tag::PltGot:     plt_got_ = value; break;
    case Tag::Init:       init_ = value; break;
    case Tag::Fini:       fini_ = value; break;
    case Tag::RunPath:    run_path_ = &entry; break;
    case Tag::Symbolic:   obj_.symbolic = true; break;
    case Tag::TextRel:    obj_.text_relocations = true; break;
    // A wrong size is reported, but the format's own size is what counts.
    case Tag::RelaEntry:  if (value != sizeof(elf::Rela)) RTLD_FAIL("Bad DT_RELAENT size"); break;
    case Tag::RelEntry:   if (value != sizeof(elf::Rel)) RTLD_FAIL("Bad DT_RELENT size"); break;
    case Tag::SymEntry:   if (value != sizeof(elf::Sym)) RTLD_FAIL("Bad DT_SYMENT value"); break;
    case Tag::PltRel:
      // A value that is neither kind matches neither call of read_relocations(), so the PLT table
      // stays empty while the digest goes on.
      plt_kind_ = static_cast<Tag>(value);
      if (plt_kind_ != Tag::Rela && plt_kind_ != Tag::Rel) RTLD_FAIL("Bad DT_PLTREL value");
      break;
    case Tag::Debug:
      if (obj_.layout == Layout::Ordinary) entry.d_val = dsp_address(&_rtld_debug);
      break;
    default: break;
  }
  // clang-format on
  return 0;
}

int Digest::add_needed(uint32_t name) {
  auto edge = rtld_make<rtld_needed_entry>();
  if (!edge) return RTLD_FAIL("failed to malloc (0x%X B) %s", sizeof(*edge), obj_.path);
  // The name is still an offset, as the string table may come later in the section; read_names()
  // checks it. After release() the edge belongs to the list.
  edge->name = name;
  obj_.needed.push_back(*edge.release());
  return 0;
}

int Digest::read_strings() {
  if (strings_.address == 0) return 0;
  auto& strings = obj_.symtab.strings;
  RAVIX_TRY(view("string table", strings_.address, strings_.size, strings));
  // With a zero as the last byte, a string that starts anywhere in the table also ends in it. A
  // table with an address but no size is refused.
  return !strings.empty() && strings.back() == '\0' ? 0 : malformed("string table");
}

int Digest::read_sysv_hash() {
  if (sysv_hash_ == 0) return 0;
  auto& [buckets, chains] = obj_.symtab.sysv;
  std::span<const uint32_t> counts;
  RAVIX_TRY(view("hash table", sysv_hash_, 2, counts));
  RAVIX_TRY(view("hash table", end_of(counts), counts[0], buckets));
  // For a table at 0x1000 with 3 buckets, the buckets start at 0x1008 and the chains at 0x1014.
  // Without buckets that span has no address, so the chains follow the counts directly.
  return view("hash table", end_of(buckets.empty() ? counts : buckets), counts[1], chains);
}

int Digest::read_gnu_hash() {
  if (gnu_hash_ == 0) return 0;
  struct Header {
    uint32_t buckets, first_hashed, bloom_words, bloom_shift;
  };
  std::span<const Header> headers;
  RAVIX_TRY(view("GNU hash table", gnu_hash_, 1, headers));
  const Header header = headers[0];
  // Without buckets or bloom words a span would stay empty, and both end_of() and the search for
  // the largest bucket need a filled one. A shift by the full word width or more would be
  // undefined.
  if (header.buckets == 0 || header.bloom_words == 0 ||
      header.bloom_shift >= GnuHashTable::kBloomBits)
    return malformed("GNU hash table");

  GnuHashTable& gnu = obj_.symtab.gnu;
  gnu.first_hashed = header.first_hashed;
  gnu.bloom_shift = header.bloom_shift;
  RAVIX_TRY(view("GNU hash table", end_of(headers), header.bloom_words, gnu.bloom));
  RAVIX_TRY(view("GNU hash table", end_of(gnu.bloom), header.buckets, gnu.buckets));
  return read_gnu_chains(end_of(gnu.buckets));
}

// The table does not say how long it is: it ends with the chain that starts last.
int Digest::read_gnu_chains(uint32_t address) {
  GnuHashTable& gnu = obj_.symtab.gnu;
  const uint32_t last_start = *std::max_element(gnu.buckets.begin(), gnu.buckets.end());
  if (last_start == 0) return 0;
  if (last_start < gnu.first_hashed) return malformed("GNU hash table");
  // The first hash belongs to symbol first_hashed. With first_hashed 4 and a largest bucket of 9
  // the count starts at 5, and the first pass views 6 words, for symbols 4 to 9. Each further pass
  // adds one word, checked before it is read.
  uint64_t count = last_start - gnu.first_hashed;
  do {
    RAVIX_TRY(view("GNU hash table", address, ++count, gnu.hashes));
  } while (!(gnu.hashes.back() & GnuHashTable::kChainEnd));
  return 0;
}

int Digest::read_symbols() {
  if (symbols_ == 0) return 0;
  SymbolTable& table = obj_.symtab;
  // The section gives no symbol count, so the hash tables supply it: one sysv chain per symbol, or
  // first_hashed 4 plus 6 hashes for 10 symbols. Without either table the symbol span stays empty.
  const uint64_t gnu_count = uint64_t{table.gnu.first_hashed} + table.gnu.hashes.size();
  const uint64_t count = std::max<uint64_t>(table.sysv.chains.size(), gnu_count);
  return view("symbol table", symbols_, count, table.symbols);
}

template <typename Entry>
int Digest::read_relocations(Extent all, Tag kind, std::span<const Entry>& plain,
                             std::span<const Entry>& plt) {
  if (plt_kind_ == kind && plt_size_ != 0) {
    uint32_t plt_start = 0;
    RAVIX_TRY(locate(plt_, plt_start));
    RAVIX_TRY(view("relocation table", plt_start, plt_size_ / sizeof(Entry), plt));
    // Some static linkers count the PLT's entries in both sizes.
    const uint64_t end = uint64_t{all.address} + all.size;
    // With 8-byte entries, 0x60 bytes at 0x2000 and a PLT table of 0x20 at 0x2040 both end at
    // 0x2060, so `all` shrinks to 0x40: 8 plain entries and 4 for the PLT, which would otherwise
    // be in both spans. If `all` ends exactly at plt_start, nothing is cut.
    if (end > plt_start && end <= uint64_t{plt_start} + plt_size_)
      all.size = plt_start - std::min(plt_start, all.address);
  }
  return view("relocation table", all.address, all.size / sizeof(Entry), plain);
}

int Digest::read_plt_got() {
  // Without a PLT GOT that lies in the object, there is only no lazy binding to prepare.
  if (plt_got_ == 0 || _rtld_elfva_to_sysva_w(obj_, plt_got_) == 0) return 0;
  obj_.plt_got = writable_slot(obj_, plt_got_, arch::kPltGotSize);
  return obj_.plt_got ? 0 : -1;
}

int Digest::read_function(uint32_t elf_address, void (*&function)()) {
  if (elf_address == 0) return 0;
  uint32_t address = 0;
  RAVIX_TRY(locate(elf_address, address));
  function = dsp_pointer<void()>(address);
  return 0;
}

int Digest::read_names() {
  for (const rtld_needed_entry& edge : obj_.needed) {
    if (!obj_.symtab.string_at(edge.name)) return malformed("library name");
  }
  if (!run_path_) return 0;
  const char* directories = obj_.symtab.string_at(run_path_->d_val);
  if (!directories) return malformed("run path");
  _rtld_add_paths(obj_.run_paths, directories);
  return 0;
}

}  // namespace

// An object without a dynamic section succeeds with its tables untouched.
int _rtld_digest_dynamic(rtld_obj& obj) { return obj.dynamic != 0 ? Digest(obj).run() : 0; }

}  // namespace ravix
