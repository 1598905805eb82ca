// The packer's input: an x86-64 shared object whose headers have been checked.
#pragma once

#include <elf.h>

#include <optional>

#include "image.h"

namespace ravix::pack {

// It keeps copies of the 64-bit tables, so the image can be overwritten with their 32-bit forms.
struct SharedObject {
  explicit SharedObject(Bytes bytes);

  [[nodiscard]] const Elf64_Phdr* find_segment(uint32_t type) const;
  [[nodiscard]] std::optional<uint64_t> find_tag(int64_t tag) const;
  [[nodiscard]] uint64_t tag(int64_t tag) const;
  // Where the file holds the byte that is loaded at `address`.
  [[nodiscard]] uint64_t offset_of(uint64_t address) const;
  // An entry of the dynamic string table.
  [[nodiscard]] std::string_view name_at(uint64_t index);

  Image image;
  Elf64_Ehdr header;
  std::vector<Elf64_Phdr> segments;
  std::vector<Elf64_Dyn> dynamic;  // without the final DT_NULL
  std::vector<Elf64_Sym> symbols;
};

}  // namespace ravix::pack
