// Files that lie. The verifier is off, so that the linker's own checks are all there is.
#include "dynamic.h"
#include "harness.h"
#include "map/map_object.h"
#include "relocate.h"

namespace ravix::test {
namespace {

using elf::SegmentType;
using elf::Tag;

// Edits copies of genuine modules so that a header, dynamic entry, hash table or relocation no
// longer fits the rest, and checks how the linker takes them. One test walks the table of edits,
// puts each edited image into `files` and opens it from each source. Another makes a hash chain
// circular and needs the search to end. The last enters below dlopen, mapping and binding a
// guarded copy with one changed word at a time.
struct Lie {
  const char* file;
  void (*edit)(Image&);
  const char* refusal;
};

// A reference into the image's bytes, good until they are resized. In `r_info` the low byte is the
// type and the rest is the symbol: 0x100006 is type 6 with symbol 0x1000, the 4096 of the expected
// message.
elf::Rela& first_relocation(Image& image) { return *image.table<elf::Rela>(Tag::Rela); }
// Four words head the table: bucket count, first hashed symbol, filter size and shift. The filter
// has one word per unit here, so word 4 + [2] is the first bucket.
uint32_t* gnu_hash(Image& image) { return image.table<uint32_t>(Tag::GnuHash); }
// Rounded up to a 4 KiB page: data that ends at 0x3100 gives 0x4000. A dynamic section 4 bytes
// before that has room for a tag but not for its value, and a relocated word 3 bytes before it
// sticks out by one byte.
uint32_t end_of_region(Image& image) {
  return (image.data().p_vaddr + image.data().p_memsz + 0xfff) & ~0xfffu;
}

// clang-format off
#define EDIT(statement) [](Image& m) { statement; }
// The `p_memsz` edits that use `p_vaddr` aim at 32-bit sums: with an address of 0x2000, 0 - 0x2000
// + 16 makes the segment's end wrap to 16, and ~0x2000 makes it 0xffffffff. Words 0 and 1 of a
// Hash table are its bucket and chain counts.
constexpr Lie kLies[] = {
  {"libleaf.so", EDIT(m.bytes.resize(40)), "truncated ELF header"},
  {"libleaf.so", EDIT(m.bytes.resize(100)), "Elf_Phdr header not found in first page"},
  {"libleaf.so", EDIT(m.bytes.resize(1000)), "failed (0x"},
  {"libleaf.so", EDIT(m.header().ei_class = 2), "wrong ELF class 2 expected 1 in libleaf.so"},
  {"libleaf.so", EDIT(m.header().e_phnum = 11), "too many segments 11 in libleaf.so"},
  {"libleaf.so", EDIT(m.header().e_phentsize = 40), "Bad program header size 40 in libleaf.so"},
  {"libleaf.so", EDIT(m.header().e_phoff = 4000), "Elf_Phdr header not found in first page"},
  {"libleaf.so", EDIT(m.header().e_machine = 40), "wrong machine 40 expected 62"},
  {"libleaf.so", EDIT(m.header().e_phnum = 2), "no loadable segment"},
  {"libleaf.so", EDIT(m.data().p_filesz += 0x1000), "segment outside its region"},
  {"libleaf.so", EDIT(m.data().p_memsz = 0 - m.data().p_vaddr + 16), "segment outside its region"},
  {"libleaf.so", EDIT(m.data().p_memsz = ~m.data().p_vaddr), "segment outside its region"},
  {"libleaf.so", EDIT(m.data().p_memsz = 1 << 30), "object too big"},
  {"libleaf.so", EDIT(m.code().p_flags = elf::kSegmentExecute), "malformed string table"},
  {"libper_thread.so", EDIT(m.segment(SegmentType::Tls).p_filesz = 0x10000), "TLS image outside"},
  {"libnotes.so", EDIT(m.note("lib.ver").p_filesz = ~0u), "mmap note failed"},
  {"libnotes.so", EDIT(m.note("lib.ver").p_offset = 0x80000000), "mmap note failed"},
  {"libsplit3.so", EDIT(m.note("uimg").p_filesz = 44), "uimage note too short"},
  {"libsplit4.so", EDIT(m.at_offset<uint32_t>(m.note("uimg").p_offset)[11] = 21),
   "Descriptor value 21 in uimg out of range"},

  {"libleaf.so", EDIT(m.segment(SegmentType::Dynamic).p_vaddr = end_of_region(m) - 4),
   "malformed dynamic section"},
  {"libleaf.so", EDIT(m.entry(Tag::StrTab).d_val = 0x100000), "RX VA 0x100000 outside ELF segment"},
  {"libleaf.so", EDIT(m.entry(Tag::StrSize).d_val = 0x100000), "malformed string table"},
  {"libleaf.so", EDIT(m.entry(Tag::StrSize).d_val = 2), "malformed string table"},
  {"libleaf.so", EDIT(m.entry(Tag::SymTab).d_val += 2), "malformed symbol table"},
  {"libleft.so", EDIT(m.entry(Tag::Needed).d_val = 0x8000), "malformed library name"},
  {"libleft.so", EDIT(m.table<uint32_t>(Tag::Hash)[1] = 0x40000000), "malformed hash table"},
  {"libleft.so", EDIT(m.table<uint32_t>(Tag::Hash)[0] = 0), "bad hash table 0"},
  {"libleaf.so", EDIT(gnu_hash(m)[0] = 0), "malformed GNU hash table"},
  {"libleaf.so", EDIT(gnu_hash(m)[4 + gnu_hash(m)[2]] = 0x100000), "malformed GNU hash table"},

  {"libleaf.so", EDIT(m.entry(Tag::RelaSize).d_val = 0xfffffff0), "malformed relocation table"},
  {"libleaf.so", EDIT(m.entry(Tag::PltRel).d_val = 17), "without addends are not supported"},
  {"libleaf.so",
   EDIT((m.entry(Tag::Rela).d_tag = Tag::Rel, m.entry(Tag::RelaSize).d_tag = Tag::RelSize)),
   "without addends are not supported"},
  {"libleaf.so", EDIT(first_relocation(m).r_offset = end_of_region(m) - 3), "outside ELF segment"},
  {"libleaf.so", EDIT(first_relocation(m).r_offset = m.entry(Tag::StrTab).d_val),
   "lies in the string table"},
  {"libleaf.so", EDIT(first_relocation(m).r_info = 0x100006), "symbol symnum 4096 not in obj range"},
  {"libleaf.so", EDIT(first_relocation(m).r_info = 2), "unsupported reloc 2 in non-PLT reloc"},
  {"libleaf.so", EDIT(first_relocation(m).r_info = 32), "Unexpected R_COPY relocation"},
  {"libleaf.so", EDIT(first_relocation(m).r_info = 63), "unsupported reloc TPREL_32 id: 63"},
  {"libleaf.so", EDIT(m.table<elf::Rela>(Tag::JmpRel)->r_info = 6), "Bad JMP_SLOT in r_info"},
  {"libleaf.so", EDIT(m.table<elf::Sym>(Tag::SymTab)[1].st_name = 0x8000), "for null name"},
};
// clang-format on

class HostileFile : public LinkerTest {
 protected:
  void SetUp() override {
    LinkerTest::SetUp();
    log.reset();
    use_services(without_verification);
  }

  // All of an open that reads the file, without running any of it.
  static void map_and_bind(std::span<char> file) {
    const FileExtent extent = {dsp_address(file.data()), static_cast<uint32_t>(file.size())};
    const ObjectPtr obj = _rtld_map_object("./hostile.so", extent, RTLD_NOW);
    if (!obj || _rtld_digest_dynamic(*obj) != 0) return;
    obj->is_new = obj->symbolic = true;
    // A refusal and a success are equally good here, since the caller asks about memory accesses
    // and not about the outcome.
    static_cast<void>(_rtld_relocate_objects(obj.get(), true));
    if (obj->symtab.searchable()) static_cast<void>(obj->symtab.find(SymbolName("leaf")));
  }
};

TEST_F(HostileFile, IsRefusedWithItsReason) {
  for (const auto& [file, edit, reason] : kLies) {
    // The assignment yields the map's own element, so the edit changes the image that is served.
    edit(files[file] = Image::named(file));
    for (const Source from : kSources) {
      source = from;
      EXPECT_THAT(refusal(file), testing::HasSubstr(reason));
      ASSERT_TRUE(nothing_left()) << reason;
    }
    // libleft.so needs libleaf.so, so an edited leaf left here would spoil the entries for left.
    files.clear();
  }
}

TEST_F(HostileFile, AHashChainThatRunsInACircleEnds) {
  auto* words = (files["libleft.so"] = Image::named("libleft.so")).table<uint32_t>(Tag::Hash);
  // The buckets and chains follow the two counts. Each bucket now leads to symbol 1, whose chain
  // leads to symbol 1 again.
  std::fill_n(words + 2, words[0] + words[1], 1);
  void* left = open("libleft.so");
  ASSERT_NE(left, nullptr) << dlerror();
  EXPECT_EQ(dlsym(left, "nothing"), nullptr);
  dlclose(left);
}

TEST_F(HostileFile, NoChangedWordLeadsTheLinkerOutsideItsMemory) {
  use_services([](rtld_vtbl& table) { without_verification(table), without_pool(table); });
  for (const char* name : {"libright.so", "libper_thread.so", "libsplit3.so"}) {
    Image image = Image::named(name);
    // An address, compared below with file offsets, so the tables must lie where the two are
    // equal.
    const uint32_t tables_end = image.entry(Tag::JmpRel).d_val + image.entry(Tag::PltRelSize).d_val;
    const elf::Phdr dynamic = image.segment(SegmentType::Dynamic);
    const std::span<char> file = guarded_copy(image.bytes);
    for (uint32_t at = 0; at < dynamic.p_offset + dynamic.p_filesz / 2; at += 4) {
      if (at >= tables_end && at < dynamic.p_offset) continue;
      const uint32_t original = *image.at_offset<uint32_t>(at);
      // Zero, all ones, a neighbour, nearly a page further, and one flipped bit, which in an
      // `r_info` moves the symbol number by 256.
      for (const uint32_t value : {0u, ~0u, original + 1, original + 0xff0, original ^ 0x10000}) {
        memcpy(&file[at], &value, sizeof(value));
        map_and_bind(file);
      }
      memcpy(&file[at], &original, sizeof(original));
    }
    // Comes before the assertion, which would leave the test without releasing the copy.
    release_copy(file);
    ASSERT_TRUE(nothing_left()) << name;
  }
}

}  // namespace
}  // namespace ravix::test
