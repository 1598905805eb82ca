#include "tables.h"

#include <algorithm>
#include <array>
#include <map>

namespace ravix::pack {
namespace {

// The module format's number for each relocation type that it has.
const std::map<uint32_t, uint8_t> kRelocationTypes = {
    {R_X86_64_NONE, 0},      {R_X86_64_64, 6},         {R_X86_64_COPY, 32},
    {R_X86_64_GLOB_DAT, 33}, {R_X86_64_JUMP_SLOT, 34}, {R_X86_64_RELATIVE, 35},
    {R_X86_64_DTPMOD64, 44}, {R_X86_64_DTPOFF64, 47},  {R_X86_64_TPOFF64, 63},
};

// The host's libraries whose exports the shell serves itself. No new name is longer than the old.
const std::map<std::string_view, std::string_view> kBuiltInLibraries = {
    {"libc.so.6", "libc.so"},
    {"libm.so.6", "libc.so"},
    {"ld-linux-x86-64.so.2", "libc.so"},
    {"libgcc_s.so.1", "libgcc.so"},
    {"libstdc++.so.6", "libgcc.so"},
};

// The start object defines this; see host/module_start.
constexpr std::string_view kStartObjectMark = "ravix_module_start";

struct GnuHashHeader {
  uint32_t bucket_count;
  uint32_t first_hashed;
  uint32_t bloom_words;
  uint32_t bloom_shift;
};

uint32_t gnu_hash(std::string_view name) {
  uint32_t hash = 5381;
  for (const unsigned char c : name) hash = hash * 33 + c;
  return hash;
}

void convert_symbols(SharedObject& object) {
  std::vector<Elf32_Sym> converted;
  for (const Elf64_Sym& symbol : object.symbols) {
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    if (type == STT_GNU_IFUNC) {
      throw Error(std::string(object.name_at(symbol.st_name)) +
                  " is an indirect function, which modules cannot have");
    }
    converted.push_back({
        .st_name = symbol.st_name,
        .st_value = narrow(symbol.st_value, "a symbol's value"),
        .st_size = narrow(symbol.st_size, "a symbol's size"),
        .st_info = static_cast<uint8_t>(
            ELF32_ST_INFO(binding == STB_GNU_UNIQUE ? STB_GLOBAL : binding, type)),
        .st_other = symbol.st_other,
        .st_shndx = symbol.st_shndx,
    });
  }
  object.image.replace(object.offset_of(object.tag(DT_SYMTAB)),
                       object.symbols.size() * sizeof(Elf64_Sym), converted);
}

// Twice as many bloom words of half the width fill the same bytes, so buckets and chains stay put.
void convert_gnu_hash(SharedObject& object, uint64_t offset) {
  constexpr uint32_t kWordBits = 32;
  auto header = object.image.read<GnuHashHeader>(offset);
  const uint64_t room =
      object.image.range(offset + sizeof(header), header.bloom_words * sizeof(uint64_t)).size();
  if (room == 0) throw Error("the GNU hash table has no filter");
  const auto buckets = object.image.read_table<uint32_t>(offset + sizeof(header) + room,
                                                         header.bucket_count * sizeof(uint32_t));

  // The loader counts the symbols by this table, also when it has no chains.
  if (std::ranges::all_of(buckets, [](uint32_t first) { return first == 0; })) {
    header.first_hashed = narrow(object.symbols.size(), "the symbol count");
  }
  header.bloom_words *= 2;
  header.bloom_shift %= kWordBits;

  std::vector<uint32_t> bloom(header.bloom_words);
  for (size_t index = header.first_hashed; index < object.symbols.size(); ++index) {
    const uint32_t hash = gnu_hash(object.name_at(object.symbols[index].st_name));
    bloom[hash / kWordBits % bloom.size()] |=
        1u << (hash % kWordBits) | 1u << ((hash >> header.bloom_shift) % kWordBits);
  }
  object.image.write(offset, header);
  object.image.replace(offset + sizeof(header), room, bloom);
}

Elf32_Rela convert_relocation(SharedObject& object, const Elf64_Rela& relocation) {
  constexpr uint64_t kSymbolLimit = 1 << 24;
  const uint32_t type = ELF64_R_TYPE(relocation.r_info);
  const uint64_t symbol = ELF64_R_SYM(relocation.r_info);
  const auto converted = kRelocationTypes.find(type);
  if (converted == kRelocationTypes.end()) {
    throw Error("relocation type " + std::to_string(type) +
                " has no counterpart in the module format");
  }
  if (symbol >= std::min<uint64_t>(object.symbols.size(), kSymbolLimit))
    throw Error("a relocation names no symbol");

  // The loader fills the low half of a slot.
  if (type != R_X86_64_NONE && type != R_X86_64_COPY) {
    object.image.write(object.offset_of(relocation.r_offset) + sizeof(uint32_t), uint32_t{0});
  }
  return {narrow(relocation.r_offset, "a relocation's address"),
          static_cast<uint32_t>(ELF32_R_INFO(symbol, converted->second)),
          narrow<int32_t>(relocation.r_addend, "a relocation's addend")};
}

void convert_relocations(SharedObject& object, int64_t start_tag, int64_t size_tag) {
  const uint64_t size = object.find_tag(size_tag).value_or(0);
  if (size == 0) return;
  const uint64_t offset = object.offset_of(object.tag(start_tag));
  std::vector<Elf32_Rela> converted;
  for (const Elf64_Rela& relocation : object.image.read_table<Elf64_Rela>(offset, size)) {
    converted.push_back(convert_relocation(object, relocation));
  }
  object.image.replace(offset, size, converted);
}

void rename_if_built_in(SharedObject& object, uint64_t name_index) {
  const auto built_in = kBuiltInLibraries.find(object.name_at(name_index));
  if (built_in == kBuiltInLibraries.end()) return;
  const auto& [host_name, name] = *built_in;
  object.image.replace(object.offset_of(object.tag(DT_STRTAB)) + name_index, host_name.size(),
                       std::vector<char>(name.begin(), name.end()));
}

// Nothing for the tags that describe what only the host's linker knows, such as symbol versions.
std::optional<Elf64_Dyn> convert_tag(const Elf64_Dyn& entry) {
  const uint64_t value = entry.d_un.d_val;
  switch (entry.d_tag) {
    case DT_NEEDED:
    case DT_SONAME:
    case DT_RPATH:
    case DT_STRTAB:
    case DT_STRSZ:
    case DT_SYMTAB:
    case DT_HASH:
    case DT_GNU_HASH:
    case DT_RELA:
    case DT_JMPREL:
    case DT_PLTREL:
    case DT_PLTGOT:
    case DT_INIT:
    case DT_FINI:
    case DT_SYMBOLIC:
    case DT_TEXTREL:
    case DT_DEBUG:
      return entry;
    case DT_RUNPATH:
      return Elf64_Dyn{DT_RPATH, {value}};
    case DT_SYMENT:
      return Elf64_Dyn{DT_SYMENT, {sizeof(Elf32_Sym)}};
    case DT_RELAENT:
      return Elf64_Dyn{DT_RELAENT, {sizeof(Elf32_Rela)}};
    case DT_RELASZ:
    case DT_PLTRELSZ:
      return Elf64_Dyn{entry.d_tag, {value / sizeof(Elf64_Rela) * sizeof(Elf32_Rela)}};
    case DT_REL:
    case DT_RELR:
      throw Error(
          "only relocations with addends can be converted; link without -z pack-relative-relocs");
    default:
      return std::nullopt;
  }
}

void convert_dynamic_section(SharedObject& object) {
  std::vector<Elf32_Dyn> converted;
  for (const Elf64_Dyn& entry : object.dynamic) {
    if (entry.d_tag == DT_NEEDED) rename_if_built_in(object, entry.d_un.d_val);
    if (const auto kept = convert_tag(entry)) {
      converted.push_back(
          {static_cast<int32_t>(kept->d_tag), {narrow(kept->d_un.d_val, "a dynamic entry")}});
    }
  }
  converted.push_back({DT_NULL, {0}});
  const Elf64_Phdr& section = *object.find_segment(PT_DYNAMIC);
  object.image.replace(section.p_offset, section.p_filesz, converted);
}

}  // namespace

void convert_tables(SharedObject& object) {
  convert_symbols(object);
  if (const auto table = object.find_tag(DT_GNU_HASH))
    convert_gnu_hash(object, object.offset_of(*table));
  convert_relocations(object, DT_RELA, DT_RELASZ);
  convert_relocations(object, DT_JMPREL, DT_PLTRELSZ);
  convert_dynamic_section(object);
}

std::vector<std::string> find_warnings(SharedObject& object) {
  const bool has_start_object = std::ranges::any_of(object.symbols, [&](const Elf64_Sym& symbol) {
    return symbol.st_shndx != SHN_UNDEF && object.name_at(symbol.st_name) == kStartObjectMark;
  });
  if (has_start_object) return {};

  // The compiler's own start files put one entry, which no module needs, into each array.
  std::vector<std::string> warnings;
  constexpr std::array kArrays = {std::pair(DT_INIT_ARRAYSZ, "constructors"),
                                  std::pair(DT_FINI_ARRAYSZ, "destructors")};
  for (const auto& [size_tag, what] : kArrays) {
    if (object.find_tag(size_tag).value_or(0) <= sizeof(Elf64_Addr)) continue;
    warnings.push_back(std::string("its ") + what +
                       " will not run; build it with ravix_add_module");
  }
  return warnings;
}

}  // namespace ravix::pack
