// A module's ELF header and program headers, copied out of its first page and checked.
#pragma once

#include <array>
#include <span>

#include "object.h"

namespace ravix {

class ModuleHeaders {
 public:
  // `page` is as much of the first page as the file has; `name` is for the messages.
  [[nodiscard]] int parse(std::span<const uint8_t> page, const char* name);
  // The verifier takes header 0 to describe the headers themselves.
  [[nodiscard]] int check_first_segment() const;

  [[nodiscard]] const elf::Ehdr& file() const { return file_; }
  [[nodiscard]] std::span<const elf::Phdr> all() const { return {segments_.data(), file_.e_phnum}; }
  [[nodiscard]] uint32_t index_of(const elf::Phdr& segment) const {
    return static_cast<uint32_t>(&segment - segments_.data());
  }
  [[nodiscard]] uint32_t load_count() const;
  // The PT_LOAD header with that number among its kind.
  [[nodiscard]] const elf::Phdr& load(uint32_t number) const;

 private:
  elf::Ehdr file_{};
  std::array<elf::Phdr, kMaxProgramHeaders> segments_{};
};

// Each gives nullptr when there is none. The second looks from `index` on, and leaves it at the
// note.
const elf::Phdr* _rtld_gethashsegment(const ModuleHeaders& headers);
const elf::Phdr* _rtld_getnotesegment(const ModuleHeaders& headers, uint32_t& index);

// Takes the addresses of the dynamic section, the interpreter, the TLS image and the entry point
// into an object that has been placed.
[[nodiscard]] int adopt_special_segments(rtld_obj& obj, const ModuleHeaders& headers,
                                         const char* name);

// Clears the part of a placed segment that the file does not fill.
void zero_fill(const elf::Phdr& segment, uint32_t address);

}  // namespace ravix
