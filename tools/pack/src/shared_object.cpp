#include "shared_object.h"

#include <algorithm>

namespace ravix::pack {
namespace {

Elf64_Ehdr read_header(Image& image) {
  if (image.size() < sizeof(Elf64_Ehdr) || image.text(0, SELFMAG) != ELFMAG)
    throw Error("not an ELF file");
  const auto header = image.read<Elf64_Ehdr>(0);
  if (header.e_ident[EI_CLASS] != ELFCLASS64)
    throw Error("not a 64-bit file; is it packed already?");
  if (header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_X86_64)
    throw Error("not x86-64 code");
  if (header.e_type != ET_DYN) throw Error("not a shared object; link it with -shared");
  if (header.e_phoff != sizeof(Elf64_Ehdr) || header.e_phentsize != sizeof(Elf64_Phdr)) {
    throw Error("the program headers do not follow the ELF header");
  }
  return header;
}

// Only the section headers state the symbol table's size.
std::vector<Elf64_Sym> read_symbols(Image& image, const Elf64_Ehdr& header) {
  for (const auto& section :
       image.read_table<Elf64_Shdr>(header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr))) {
    if (section.sh_type == SHT_DYNSYM)
      return image.read_table<Elf64_Sym>(section.sh_offset, section.sh_size);
  }
  throw Error("no section header describes the dynamic symbols");
}

}  // namespace

SharedObject::SharedObject(Bytes bytes)
    : image(std::move(bytes)),
      header(read_header(image)),
      segments(image.read_table<Elf64_Phdr>(header.e_phoff, header.e_phnum * sizeof(Elf64_Phdr))),
      symbols(read_symbols(image, header)) {
  const Elf64_Phdr* section = find_segment(PT_DYNAMIC);
  if (!section) throw Error("no dynamic section");
  for (const Elf64_Dyn& entry : image.read_table<Elf64_Dyn>(section->p_offset, section->p_filesz)) {
    if (entry.d_tag == DT_NULL) break;
    dynamic.push_back(entry);
  }
}

const Elf64_Phdr* SharedObject::find_segment(uint32_t type) const {
  const auto found = std::ranges::find(segments, type, &Elf64_Phdr::p_type);
  return found == segments.end() ? nullptr : &*found;
}

std::optional<uint64_t> SharedObject::find_tag(int64_t tag) const {
  const auto found = std::ranges::find(dynamic, tag, &Elf64_Dyn::d_tag);
  return found == dynamic.end() ? std::nullopt : std::optional(found->d_un.d_val);
}

uint64_t SharedObject::tag(int64_t tag) const {
  if (const auto value = find_tag(tag)) return *value;
  throw Error("the dynamic section lacks tag " + std::to_string(tag));
}

uint64_t SharedObject::offset_of(uint64_t address) const {
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type == PT_LOAD && address - segment.p_vaddr < segment.p_filesz) {
      return segment.p_offset + (address - segment.p_vaddr);
    }
  }
  throw Error("a table or relocation lies outside the loadable segments");
}

std::string_view SharedObject::name_at(uint64_t index) {
  const uint64_t size = tag(DT_STRSZ);
  if (index >= size) throw Error("a name lies outside the string table");
  return image.text(offset_of(tag(DT_STRTAB)) + index, size - index);
}

}  // namespace ravix::pack
