#include "headers.h"

#include <algorithm>

namespace ravix::pack {
namespace {

constexpr size_t kMaxSegments = 10;
constexpr uint32_t kHashSegmentFlags = 0x0200'0000;
constexpr uint32_t kFlagsNoteType = 1;
constexpr uint32_t kFlagsRecordSize = 148;  // records of this size form one note

enum class NoteKind { Foreign, Single, FlagsRecord };

Elf32_Phdr convert_segment(const Elf64_Phdr& segment) {
  narrow(segment.p_vaddr + segment.p_memsz, "a segment's end");
  return {.p_type = segment.p_type,
          .p_offset = narrow(segment.p_offset, "a segment's offset"),
          .p_vaddr = narrow(segment.p_vaddr, "a segment's address"),
          .p_paddr = narrow(segment.p_vaddr, "a segment's address"),
          .p_filesz = narrow(segment.p_filesz, "a segment's size"),
          .p_memsz = narrow(segment.p_memsz, "a segment's size"),
          .p_flags = segment.p_flags & (PF_R | PF_W | PF_X),
          .p_align = narrow(segment.p_align, "a segment's alignment")};
}

NoteKind classify(const Elf64_Nhdr& note, std::string_view name) {
  if (name.starts_with("uimg.dl.ver.") || name.starts_with("lib.ver.1.0.0."))
    return NoteKind::Single;
  const bool is_flags = note.n_type == kFlagsNoteType && name.find(':') != name.npos;
  return is_flags ? NoteKind::FlagsRecord : NoteKind::Foreign;
}

// The loader reads only the first note of a segment, so each of the system's gets a header.
void add_notes(SharedObject& object, const Elf64_Phdr& segment, std::vector<Elf32_Phdr>& planned) {
  const uint64_t alignment =
      segment.p_align == sizeof(uint64_t) ? sizeof(uint64_t) : sizeof(uint32_t);
  const auto padded = [&](uint64_t size) { return (size + alignment - 1) / alignment * alignment; };

  bool in_flags_records = false;
  for (uint64_t at = 0, size = 0; at + sizeof(Elf64_Nhdr) <= segment.p_filesz; at += size) {
    const uint64_t offset = segment.p_offset + at;
    const auto note = object.image.read<Elf64_Nhdr>(offset);
    size = padded(sizeof(note) + note.n_namesz) + padded(note.n_descsz);
    const NoteKind kind = classify(note, object.image.text(offset + sizeof(note), note.n_namesz));

    if (kind == NoteKind::FlagsRecord && in_flags_records) {
      planned.back().p_memsz = planned.back().p_filesz += narrow(size, "a note's size");
    } else if (kind != NoteKind::Foreign) {
      const uint64_t address = segment.p_vaddr + at;
      if (object.offset_of(address) != offset)
        throw Error("a note lies outside the loadable segments");
      planned.push_back(
          convert_segment({PT_NOTE, PF_R, offset, address, address, size, size, sizeof(uint32_t)}));
    }
    in_flags_records = kind == NoteKind::FlagsRecord && size == kFlagsRecordSize;
  }
}

}  // namespace

std::vector<Elf32_Phdr> plan_segments(SharedObject& object, bool hash_segment) {
  std::vector<Elf32_Phdr> planned = {{.p_type = PT_NULL}};
  if (hash_segment) planned.push_back({.p_type = PT_NULL, .p_flags = kHashSegmentFlags});

  for (const Elf64_Phdr& segment : object.segments) {
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) && (segment.p_flags & PF_X)) {
      throw Error("a segment is both writable and executable");
    }
    if (segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC || segment.p_type == PT_TLS) {
      planned.push_back(convert_segment(segment));
    } else if (segment.p_type == PT_NOTE) {
      add_notes(object, segment, planned);
    }
  }
  if (planned.size() > kMaxSegments) {
    throw Error("it needs " + std::to_string(planned.size()) +
                " program headers and a module has at most " + std::to_string(kMaxSegments) +
                "; link it with -z noseparate-code");
  }
  planned.front().p_filesz =
      static_cast<uint32_t>(sizeof(Elf32_Ehdr) + planned.size() * sizeof(Elf32_Phdr));
  return planned;
}

void write_headers(SharedObject& object, const std::vector<Elf32_Phdr>& segments) {
  Elf32_Ehdr header{.e_type = ET_DYN,
                    .e_machine = EM_X86_64,
                    .e_version = EV_CURRENT,
                    .e_phoff = sizeof(Elf32_Ehdr),
                    .e_ehsize = sizeof(Elf32_Ehdr),
                    .e_phentsize = sizeof(Elf32_Phdr),
                    .e_phnum = static_cast<uint16_t>(segments.size())};
  std::copy_n(ELFMAG, SELFMAG, header.e_ident);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;

  const uint64_t room = sizeof(Elf64_Ehdr) + object.segments.size() * sizeof(Elf64_Phdr);
  object.image.write(0, header);
  object.image.replace(sizeof(header), room - sizeof(header), segments);
}

}  // namespace ravix::pack
