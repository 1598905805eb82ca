/*
 * Validates a module's ELF header and program headers on a private copy, and then hands the
 * special segments to the object. parse() has to succeed before anything else is asked of
 * ModuleHeaders, because all() takes its length from the copied e_phnum, and the searches here run
 * over all(). adopt_special_segments() translates addresses and so needs an object that already
 * has its place in memory.
 */
#include "map/headers.h"

#include <algorithm>

#include "address.h"
#include "arch/arch.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "diagnostics.h"
#include "state.h"
#include "tls.h"

namespace ravix {
namespace {

using elf::SegmentType;

int check_identity(const elf::Ehdr& file, const char* name) {
  if (!file.has_magic()) return RTLD_FAIL("bad elf magic in %s", name);
  if (file.ei_class != elf::kClass32)
    return RTLD_FAIL("wrong ELF class %d expected %d in %s", file.ei_class, elf::kClass32, name);
  if (file.ei_data != elf::kLittleEndian && file.ei_data != elf::kBigEndian)
    return RTLD_FAIL("Invalid file encoding %d in %s", file.ei_data, name);
  if (file.ei_version != elf::kCurrentVersion)
    return RTLD_FAIL("unsupported file version %d in %s", file.ei_version, name);
  if (file.e_version != elf::kCurrentVersion) {
    // The cast serves the message; the comparison uses the whole word. A version of 0x101 is thus
    // refused although it prints as 1.
    return RTLD_FAIL("unsupported file version %d in %s", static_cast<uint8_t>(file.e_version),
                     name);
  }
  if (file.e_type != elf::kTypeExecutable && file.e_type != elf::kTypeShared)
    return RTLD_FAIL("unsupported file type %d in %s", file.e_type, name);
  return 0;
}

int check_header_table(const elf::Ehdr& file, size_t available, const char* name) {
  if (file.e_phoff == 0) return RTLD_FAIL("Bad program header offset %d in %s", 0, name);
  if (file.e_phentsize != sizeof(elf::Phdr))
    return RTLD_FAIL("Bad program header size %d in %s", file.e_phentsize, name);
  if (file.e_phnum == 0) return RTLD_FAIL("No program headers found in %s", name);
  if (file.e_phoff > _rtld_pagesz)
    return RTLD_FAIL("Program header offset not found in first page in %s", name);
  // A table of 10 headers at offset 52 takes 320 bytes and so needs 372 in the page. This bounds
  // what parse() reads, and the limit on e_phnum below bounds what it writes into its fixed array.
  if (!fits(file.e_phoff, file.e_phnum * sizeof(elf::Phdr), available))
    return RTLD_FAIL("Elf_Phdr header not found in first page in %s", name);
  if (file.e_phnum > kMaxProgramHeaders)
    return RTLD_FAIL("too many segments %d in %s", file.e_phnum, name);
  return 0;
}

bool is_load(const elf::Phdr& segment) { return segment.p_type == SegmentType::Load; }

}  // namespace

int ModuleHeaders::parse(std::span<const uint8_t> page, const char* name) {
  if (page.size() < sizeof(file_)) return RTLD_FAIL("truncated ELF header in %s", name);
  // Copied rather than cast, since a byte span promises no alignment for the header's fields.
  memcpy(&file_, page.data(), sizeof(file_));
  RAVIX_TRY(check_identity(file_, name));
  RAVIX_TRY(check_header_table(file_, page.size(), name));
  if (file_.e_machine != arch::kMachine)
    return RTLD_FAIL("wrong machine %d expected %d in %s", file_.e_machine, arch::kMachine, name);
  memcpy(segments_.data(), &page[file_.e_phoff], all().size_bytes());
  return 0;
}

int ModuleHeaders::check_first_segment() const {
  const elf::Phdr& first = segments_[0];
  if (first.p_type != SegmentType::Null && !is_load(first)) {
    return RTLD_FAIL("Segment#0 type should be either PT_LOAD or PT_NULL but it is 0x%X",
                     static_cast<uint32_t>(first.p_type));
  }
  if (first.p_offset != 0)
    return RTLD_FAIL("Segment#0 offset should be 0 but it is 0x%X", first.p_offset);
  return 0;
}

uint32_t ModuleHeaders::load_count() const {
  return static_cast<uint32_t>(std::count_if(all().begin(), all().end(), is_load));
}

// `number` is counted down, and just at PT_LOAD headers, because && skips the decrement for
// others. With Note, Load, Dynamic, Load, load(1) passes the first Load and returns the second.
// `number` must be below load_count(), or the end iterator is dereferenced.
const elf::Phdr& ModuleHeaders::load(uint32_t number) const {
  return *std::find_if(all().begin(), all().end(),
                       [&](const elf::Phdr& segment) { return is_load(segment) && number-- == 0; });
}

const elf::Phdr* _rtld_gethashsegment(const ModuleHeaders& headers) {
  for (const elf::Phdr& segment : headers.all()) {
    if (segment.is_hash_segment()) return &segment;
  }
  return nullptr;
}

// To find the next note the caller must first step `index` past the last one, or it gets the same
// note again.
const elf::Phdr* _rtld_getnotesegment(const ModuleHeaders& headers, uint32_t& index) {
  for (; index < headers.all().size(); ++index) {
    if (headers.all()[index].p_type == SegmentType::Note) return &headers.all()[index];
  }
  return nullptr;
}

int adopt_special_segments(rtld_obj& obj, const ModuleHeaders& headers, const char* name) {
  for (const elf::Phdr& segment : headers.all()) {
    if (segment.p_type == SegmentType::Dynamic)
      obj.dynamic = _rtld_elfva_to_sysva(obj, segment.p_vaddr);
    else if (segment.p_type == SegmentType::Interp)
      obj.interpreter = _rtld_elfva_to_sysva(obj, segment.p_vaddr);
    else if (segment.p_type == SegmentType::Tls)
      RAVIX_TRY(adopt_tls_segment(obj, segment));
  }
  // This also catches a dynamic segment whose address translated to 0.
  if (obj.dynamic == 0) return RTLD_FAIL("no dynamic segment found in %s", name);
  obj.is_shared_object = headers.file().e_type == elf::kTypeShared;
  if (headers.file().e_entry != 0) obj.entry = _rtld_elfva_to_sysva(obj, headers.file().e_entry);
  return 0;
}

void zero_fill(const elf::Phdr& segment, uint32_t address) {
  // Without this return the unsigned subtraction below could wrap. For a file size of 0x300 and a
  // memory size of 0x500 at 0x10000, 0x200 bytes from 0x10300 are cleared; the caller must have
  // that memory in place.
  if (segment.p_memsz <= segment.p_filesz) return;
  const uint32_t start = address + segment.p_filesz;
  const uint32_t size = segment.p_memsz - segment.p_filesz;
  RTLD_TRACE("zero    [%p - %p] (0x%llX B)", start, start + size - 1, uint64_t{size});
  memset(dsp_pointer(start), 0, size);
}

}  // namespace ravix
