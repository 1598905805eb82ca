// The ELF32 records of a module file, which is little-endian like the processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ravix::elf {

inline constexpr std::string_view kMagic = "\177ELF";
inline constexpr uint8_t kClass32 = 1;
inline constexpr uint8_t kLittleEndian = 1;
inline constexpr uint8_t kBigEndian = 2;
inline constexpr uint8_t kCurrentVersion = 1;
inline constexpr uint16_t kTypeExecutable = 2;
inline constexpr uint16_t kTypeShared = 3;

struct Ehdr {
  char ei_magic[4];
  uint8_t ei_class;
  uint8_t ei_data;
  uint8_t ei_version;
  uint8_t ei_padding[9];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint32_t e_entry;
  uint32_t e_phoff;
  uint32_t e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;

  [[nodiscard]] bool has_magic() const { return std::string_view(ei_magic, 4) == kMagic; }
};
static_assert(sizeof(Ehdr) == 52 && offsetof(Ehdr, e_phoff) == 28 && offsetof(Ehdr, e_phnum) == 44);

enum class SegmentType : uint32_t { Null, Load, Dynamic, Interp, Note, Tls = 7 };

inline constexpr uint32_t kSegmentExecute = 1;
inline constexpr uint32_t kSegmentWrite = 2;
inline constexpr uint32_t kSegmentRead = 4;
inline constexpr uint32_t kSegmentKindMask = 0x07000000;
inline constexpr uint32_t kSegmentKindHash = 0x02000000;

struct Phdr {
  SegmentType p_type;
  uint32_t p_offset;
  uint32_t p_vaddr;
  uint32_t p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_flags;
  uint32_t p_align;

  [[nodiscard]] bool is_hash_segment() const {
    return (p_flags & kSegmentKindMask) == kSegmentKindHash;
  }
};
static_assert(sizeof(Phdr) == 32 && offsetof(Phdr, p_flags) == 24);

// The name follows, and then the descriptor.
struct Nhdr {
  uint32_t n_namesz;
  uint32_t n_descsz;
  uint32_t n_type;
};
static_assert(sizeof(Nhdr) == 12);

enum class Tag : uint32_t {
  Null = 0,
  Needed = 1,
  PltRelSize = 2,
  PltGot = 3,
  Hash = 4,
  StrTab = 5,
  SymTab = 6,
  Rela = 7,
  RelaSize = 8,
  RelaEntry = 9,
  StrSize = 10,
  SymEntry = 11,
  Init = 12,
  Fini = 13,
  RunPath = 15,
  Symbolic = 16,
  Rel = 17,
  RelSize = 18,
  RelEntry = 19,
  PltRel = 20,
  Debug = 21,
  TextRel = 22,
  JmpRel = 23,
  GnuHash = 0x6ffffef5,
};

struct Dyn {
  Tag d_tag;
  uint32_t d_val;
};
static_assert(sizeof(Dyn) == 8);

enum class Binding : uint8_t { Local, Global, Weak };
enum class SymbolType : uint8_t { None, Object, Function, Section, Tls = 6 };

inline constexpr uint16_t kSectionUndefined = 0;
inline constexpr uint16_t kSectionAbsolute = 0xfff1;
inline constexpr uint16_t kSectionCommon = 0xfff2;

struct Sym {
  uint32_t st_name;
  uint32_t st_value;
  uint32_t st_size;
  uint8_t st_info;
  uint8_t st_other;
  uint16_t st_shndx;

  [[nodiscard]] Binding binding() const { return static_cast<Binding>(st_info >> 4); }
  [[nodiscard]] SymbolType type() const { return static_cast<SymbolType>(st_info & 0xf); }
  [[nodiscard]] bool defined() const { return st_shndx != kSectionUndefined; }
};
static_assert(sizeof(Sym) == 16 && offsetof(Sym, st_info) == 12);

// A global symbol without a type, outside every section.
[[nodiscard]] constexpr Sym absolute_symbol(uint32_t value) {
  return {.st_value = value,
          .st_info = static_cast<uint8_t>(Binding::Global) << 4,
          .st_shndx = kSectionAbsolute};
}

enum class Relocation : uint8_t {
  None = 0,
  Absolute = 6,
  Copy = 32,
  GotData = 33,
  JumpSlot = 34,
  Relative = 35,
  TlsModule = 44,
  TlsOffset = 47,
  ThreadPointerOffset = 63,
};

struct Rel {
  uint32_t r_offset;
  uint32_t r_info;
};
static_assert(sizeof(Rel) == 8);

struct Rela {
  uint32_t r_offset;
  uint32_t r_info;
  uint32_t r_addend;  // signed, but only ever added modulo 2^32

  [[nodiscard]] Relocation type() const { return static_cast<Relocation>(r_info & 0xff); }
  [[nodiscard]] uint32_t symbol() const { return r_info >> 8; }
};
static_assert(sizeof(Rela) == 12);

}  // namespace ravix::elf

namespace ravix {

// The hash of a DT_HASH table.
[[nodiscard]] constexpr uint32_t _rtld_elf_hash(std::string_view name) {
  uint32_t hash = 0;
  for (const char c : name) {
    hash = (hash << 4) + static_cast<uint8_t>(c);
    const uint32_t top = hash & 0xf0000000;
    hash = (hash ^ (top >> 24)) & ~top;
  }
  return hash;
}

// The hash of a DT_GNU_HASH table.
[[nodiscard]] constexpr uint32_t _rtld_gnu_hash(std::string_view name) {
  uint32_t hash = 5381;
  for (const char c : name) hash = hash * 33 + static_cast<uint8_t>(c);
  return hash;
}

}  // namespace ravix
