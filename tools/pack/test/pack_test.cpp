// The packer by itself. That its modules load and verify is shown by the end-to-end tests.
#include "pack/pack.h"

#include <elf.h>
#include <gmock/gmock.h>

#include <functional>

#include "image.h"
#include "shared_object.h"

namespace ravix::pack {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::ThrowsMessage;

TEST(Pack, WritesTheHeadersThatTheLoaderExpects) {
  const Module module = pack_signed(read_file(SAMPLE), KEYS);
  Image image(module.file);
  const auto header = image.read<Elf32_Ehdr>(0);
  const auto segments = image.read_table<Elf32_Phdr>(header.e_phoff, header.e_phnum * 32);

  std::vector<uint32_t> types;
  std::vector<std::string_view> notes;
  for (const Elf32_Phdr& segment : segments) {
    types.push_back(segment.p_type);
    if (segment.p_type == PT_NOTE)
      notes.push_back(image.text(segment.p_offset + 12, segment.p_filesz - 12));
  }
  EXPECT_THAT(
      types, ElementsAre(PT_NULL, PT_NULL, PT_LOAD, PT_LOAD, PT_DYNAMIC, PT_NOTE, PT_NOTE, PT_TLS));
  EXPECT_THAT(notes, testing::UnorderedElementsAre("lib.ver.1.0.0.libpack_sample.so:1.2.3",
                                                   "RTLD_FLAGS:RTLD_NOW"));
  EXPECT_EQ(segments[0].p_filesz, 52 + 32 * segments.size());
  EXPECT_EQ(segments[1].p_flags, 0x02000000u);
  EXPECT_EQ(segments[1].p_offset + segments[1].p_filesz, image.size());
  EXPECT_THAT(module.warnings, testing::IsEmpty());
}

TEST(Pack, WarnsOfConstructorsThatWillNotRun) {
  EXPECT_THAT(pack_unsigned(read_file(PLAIN)).warnings,
              ElementsAre(HasSubstr("constructors will not run")));
}

TEST(Pack, SaysWhatItCannotConvert) {
  const struct {
    const char* text;
    std::function<void(SharedObject&)> damage;
  } cases[] = {
      {"not an ELF file", [](auto& object) { object.image.write(0, '#'); }},
      {"packed already", [](auto& object) { object.image.write(EI_CLASS, char{ELFCLASS32}); }},
      {"not x86-64",
       [](auto& object) { object.image.write(offsetof(Elf64_Ehdr, e_machine), uint16_t{EM_ARM}); }},
      {"not a shared object",
       [](auto& object) { object.image.write(offsetof(Elf64_Ehdr, e_type), uint16_t{ET_EXEC}); }},
      {"cut short", [](auto& object) { object.image.resize(2000); }},
      {"relocation type 37",
       [](auto& object) {
         object.image.write(object.offset_of(object.tag(DT_RELA)) + 8, R_X86_64_IRELATIVE);
       }},
  };
  for (const auto& [text, damage] : cases) {
    SharedObject object(read_file(SAMPLE));
    damage(object);
    const Bytes input = std::move(object.image).take();
    EXPECT_THAT([&] { pack_unsigned(input); }, ThrowsMessage<Error>(HasSubstr(text)));
  }
  EXPECT_THAT([] { pack_signed(read_file(SAMPLE), "/nowhere"); },
              ThrowsMessage<Error>(HasSubstr("/nowhere/attestation.key")));
}

TEST(Pack, ADamagedInputIsPackedOrRefusedButNeverCrashes) {
  const Bytes original = read_file(PLAIN);
  for (size_t at = 0; at < 0x500; ++at) {  // the headers and all the tables
    Bytes input = original;
    input[at] ^= 0xff;
    try {
      pack_unsigned(std::move(input));
    } catch (const Error&) {
    }
  }
}

}  // namespace
}  // namespace ravix::pack
