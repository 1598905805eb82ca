// A packed module's file, for tests that edit one.
#pragma once

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>

#include "rtld/elf32.h"
#include "support/temp_dir.h"

namespace ravix::test {

struct Image {
  static Image named(const std::string& name) { return {read_file(RAVIX_TEST_MODULES "/" + name)}; }

  template <typename T>
  T* at_offset(uint32_t offset) {
    return reinterpret_cast<T*>(&bytes.at(offset));
  }

  elf::Ehdr& header() { return *at_offset<elf::Ehdr>(0); }
  std::span<elf::Phdr> segments() {
    return {at_offset<elf::Phdr>(header().e_phoff), header().e_phnum};
  }

  // The one with that number among those of its type.
  elf::Phdr& segment(elf::SegmentType type, int number = 0) {
    for (elf::Phdr& candidate : segments()) {
      if (candidate.p_type == type && number-- == 0) return candidate;
    }
    throw std::out_of_range("no such segment");
  }
  elf::Phdr& code() { return segment(elf::SegmentType::Load); }
  elf::Phdr& data() { return segment(elf::SegmentType::Load, 1); }
  elf::Phdr& hash_segment() { return segments()[1]; }

  template <typename T>
  T* at_address(uint32_t address) {
    for (int number = 0;; ++number) {
      const elf::Phdr& load = segment(elf::SegmentType::Load, number);
      if (address - load.p_vaddr < load.p_filesz)
        return at_offset<T>(load.p_offset + (address - load.p_vaddr));
    }
  }

  elf::Dyn& entry(elf::Tag tag) {
    auto* candidate = at_offset<elf::Dyn>(segment(elf::SegmentType::Dynamic).p_offset);
    for (; candidate->d_tag != elf::Tag::Null; ++candidate) {
      if (candidate->d_tag == tag) return *candidate;
    }
    throw std::out_of_range("no such dynamic entry");
  }

  template <typename T>
  T* table(elf::Tag tag) {
    return at_address<T>(entry(tag).d_val);
  }

  // The header of the note that has `text` in its name.
  elf::Phdr& note(std::string_view text) {
    for (int number = 0;; ++number) {
      elf::Phdr& candidate = segment(elf::SegmentType::Note, number);
      if (contents(candidate).find(text) != bytes.npos) return candidate;
    }
  }

  // Moves a note to the end of the file, outside every segment, and gives it other contents.
  void append_note(elf::Phdr& note_header, const std::string& note_bytes) {
    note_header.p_offset = static_cast<uint32_t>(bytes.size());
    note_header.p_filesz = note_header.p_memsz = static_cast<uint32_t>(note_bytes.size());
    bytes += note_bytes;
  }

  [[nodiscard]] std::string contents(const elf::Phdr& part) const {
    return bytes.substr(std::min<size_t>(part.p_offset, bytes.size()), part.p_filesz);
  }

  std::string bytes;
};

}  // namespace ravix::test
