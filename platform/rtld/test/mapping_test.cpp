// Getting a module's bytes into memory: what is verified, what its notes do, and where it lies.
#include <cstring>
#include <set>

#include "base/arithmetic.h"
#include "harness.h"
#include "map/memfile.h"
#include "object.h"
#include "support/kavo_threads.h"
#include "support/wait.h"

namespace ravix::test {
namespace {

using elf::SegmentType;
using elf::Tag;
using testing::HasSubstr;

// Loads modules from each kind of source, with streamed and with inline hashing, and checks what
// reaches memory and what is refused. Most tests take a fresh image from `edited`, change it and
// open it through `every_way`. Where `sign` has recorded the bytes of a file, later edits count as
// tampering, and `after_signature_check` lets a test change the served bytes while a load is under
// way. The last tests install services that place the pages themselves, through `Placer`, and look
// at how the linker checks such modules.
constexpr char kNotes[] = "libnotes.so";
constexpr int kLastOfTable = 39999;

// The handle is the object's record itself, so the reference ends with the close that unloads the
// module.
const rtld_obj& record_of(void* handle) { return *static_cast<const rtld_obj*>(handle); }

class Mapping : public LinkerTest {
 protected:
  // Runs `check` for each source, with streamed and with inline verification.
  void every_way(const std::function<void()>& check) {
    // Replaces whatever services a test had installed, and leaves the inline ones and the last
    // source in place when it returns.
    for (const bool streamed : {true, false}) {
      use_services(streamed ? nullptr : without_pool);
      for (const Source from : kSources) {
        SCOPED_TRACE(testing::Message() << "streamed " << streamed << ", source " << int(from));
        source = from;
        check();
      }
    }
  }

  // Starts from the genuine file, so a second call for the same name drops the earlier edits, and
  // references into the old bytes must not be used any more.
  Image& edited(const std::string& name) { return files[name] = Image::named(name); }
  // Later edits are tampering.
  void sign(const std::string& name) { signed_[name] = file_named(name); }

  // Opens the notes module with a flags note of these records and gives the resulting mode, or -1
  // for a refusal. Each record is 12 bytes of header and 136 of text padded with zeros, 148
  // together, so a text may have at most 136 characters. `cut` takes bytes off the end of the last
  // record.
  int mode_with_flags_note(const std::vector<std::string>& texts, size_t cut = 0) {
    std::string records;
    for (const std::string& text : texts)
      records +=
          std::string("\1\0\0\0\0\0\0\0\1\0\0\0", 12) + text + std::string(136 - text.size(), 0);
    Image& image = edited(kNotes);
    image.append_note(image.note("RTLD_FLAGS"), records.substr(0, records.size() - cut));
    void* module = open(kNotes, RTLD_LAZY);
    // Read before the close, which may free the record.
    const int mode = module ? record_of(module).mode : -1;
    dlclose(module);
    return mode;
  }
};

TEST_F(Mapping, AModuleLoadsFromEverySourceAndItsNotesApply) {
  every_way([&] {
    // Emptied each time, so that a version seen in an earlier round cannot stand in for this one.
    version_seen.clear();
    void* module = open(kNotes);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(call(module, "notes", kLastOfTable), 42);
    EXPECT_EQ(version_seen, "libnotes.so:1.2.3");
    EXPECT_EQ(record_of(module).mode, RTLD_NOW | RTLD_GLOBAL);
    dlclose(module);
  });
}

TEST_F(Mapping, TheMappersLinesNameItsSource) {
  const struct {
    const char* message;  // the start of one
    const char* file;
  } kLines[] = {
      {"fd mapped successfull", "map_object"},
      {"read headers", "map_object"},
      {"note name: ", "map_object"},
      {"note_name : ", "note_parser"},
      {"mapped  [", "map_object"},
      {"stream load", "map_object"},
      {"---> mt_verify_seg", "map_object"},
      {"load 0x", "map_object"},
  };
  // Run in each way because the log has to hold every one of these lines at least once; the ways
  // do not take the same path through the mapper.
  every_way([&] { dlclose(open(kNotes)); });
  for (const auto& [message, file] : kLines) {
    std::set<std::string> files_named;
    for (const LogCapture::Line& line : log->lines()) {
      if (line.message.starts_with(message)) files_named.insert(line.file);
    }
    // Fails for a line that came from another file and also for one that was not logged, since the
    // set would then be empty.
    EXPECT_THAT(files_named, testing::ElementsAre(file)) << message;
  }
}

// The data segment moves to the end of the file and gets `size` bytes there, zeros beyond its own.
void resize_data(Image& image, uint32_t size) {
  // Taken before the header changes, because `contents` finds the bytes through the very fields
  // that are set below.
  std::string contents = image.contents(image.data());
  contents.resize(size, '\0');
  image.data().p_offset = static_cast<uint32_t>(image.bytes.size());
  image.data().p_filesz = size;
  // Keeps the memory size from falling below the file size, and leaves a larger one as it is.
  image.data().p_memsz = std::max(image.data().p_memsz, size);
  image.bytes += contents;
}

TEST_F(Mapping, ASegmentOf16KiBOrMoreIsHashedBesideAReaderJob) {
  // The expected chunks are size / 16384 + 1: 16383 gives 1, 16384 gives 2, and 40000 gives 2 + 1
  // = 3. When the data is one chunk, its line has the same ending as that of the code segment,
  // hence the count of two below.
  for (const auto& [size, chunks] : {std::pair{16383u, 1}, {16384u, 2}, {40000u, 3}}) {
    SCOPED_TRACE(size);
    resize_data(edited("libleaf.so"), size);
    const std::string alone = "Solo mode bytes_to_stream: " + std::to_string(size);
    const std::string beside = "bytes_to_stream: " + std::to_string(size);
    for (const Source from : kSources) {
      source = from;
      hashed_pieces = 0;
      log->clear();
      void* module = open("libleaf.so");
      ASSERT_NE(module, nullptr) << dlerror();
      EXPECT_EQ(call(module, "leaf"), 1);
      // One piece for the code and one for the data, whatever the number of chunks.
      EXPECT_EQ(hashed_pieces, 2);  // the reader reads a segment in one piece
      EXPECT_EQ(log->count(alone), size < 16384 ? 1u : 0u);
      EXPECT_EQ(log->count(beside), 1u);  // in either form
      // The code segment, below 16 KiB, is one chunk.
      EXPECT_EQ(log->count(" chunks:" + std::to_string(chunks) + " chunksize:16384"),
                chunks == 1 ? 2u : 1u);
      dlclose(module);
    }
  }
}

TEST_F(Mapping, AnInMemoryFileEndsWhereItsLengthSays) {
  const std::span<char> copy = guarded_copy("0123456789");
  char* const bytes = copy.data();
  const MemfilePtr file = make_memfile({dsp_address(bytes), 10});
  ASSERT_NE(file, nullptr);
  const int fd = descriptor_of(file.get());
  // The rows depend on their order, as each seek starts where the one before left the file. Going
  // back 10 from the end gives 0, so -1 from there is refused and leaves 0, and 4 from there gives
  // 4. The last row leaves 7 for the read below.
  const struct {
    int32_t offset;
    int whence;
    int32_t result;
    uint32_t position;  // afterwards
  } kSeeks[] = {{10, SEEK_SET, 10, 10}, {11, SEEK_SET, -1, 10}, {0, SEEK_END, 10, 10},
                {-10, SEEK_END, 0, 0},  {-1, SEEK_CUR, -1, 0},  {4, SEEK_CUR, 4, 4},
                {1, SEEK_END, -1, 4},   {0, 3, -1, 4},          {7, SEEK_SET, 7, 7}};
  for (const auto& [offset, whence, result, position] : kSeeks) {
    EXPECT_EQ(buf_lseek(fd, offset, whence), result) << offset << " from " << whence;
    EXPECT_EQ(file->position, position) << offset << " from " << whence;
  }

  char read[8] = {};
  // Eight bytes are asked for, but 10 - 7 = 3 are left. The buffer began as zeros, so the text
  // compared next is terminated.
  EXPECT_EQ(buf_read(fd, read, sizeof(read)), 3);
  EXPECT_STREQ(read, "789");
  EXPECT_EQ(buf_read(fd, read, sizeof(read)), 0);

  void* context = file.get();
  // A mapping is an address within the buffer itself, not a copy. Offset 9 is the last byte and is
  // accepted, while offset 10 is already the end.
  EXPECT_EQ(buf_mmap(0, 4, KAVO_PERM_READ, 0, fd, 9, context), dsp_address(bytes) + 9);
  EXPECT_EQ(buf_mmap(0, 4, KAVO_PERM_READ, 0, fd, 10, context), kMapFailed);
  EXPECT_EQ(buf_munmap(dsp_address(bytes) + 9, 4, context, nullptr), 0);
  EXPECT_EQ(buf_mprotect(dsp_address(bytes), 4, KAVO_PERM_NONE, context), 0);
  EXPECT_EQ(bytes[0], '0');  // still readable and writable

  // Anything else is no part of the file, and goes to the installed calls.
  for (const auto& [flags, descriptor] : {std::pair{KAVO_MAP_ANONYMOUS, fd}, {0u, -1}}) {
    const uint32_t page =
        buf_mmap(0, kPageSize, KAVO_PERM_READ | KAVO_PERM_WRITE, flags, descriptor, 0, context);
    ASSERT_NE(page, kMapFailed);
    EXPECT_FALSE(FileExtent({dsp_address(bytes), 10}).contains(page));
    EXPECT_EQ(buf_mprotect(page, kPageSize, KAVO_PERM_READ, context), 0);
    EXPECT_EQ(buf_munmap(page, kPageSize, context, nullptr), 0);
  }
  release_copy(copy);
}

TEST_F(Mapping, NothingThatDecidesALoadEscapesVerification) {
  // Signed before the edits, so that the flipped bits below are tampering.
  sign(kNotes);
  Image& image = edited(kNotes);
  // One byte each in the ELF header, at the end of the code, at the start of the data and in the
  // version note.
  for (const uint32_t offset : {uint32_t{offsetof(elf::Ehdr, e_flags)}, image.code().p_filesz - 1,
                                image.data().p_offset, image.note("lib.ver").p_offset + 30}) {
    image.bytes[offset] ^= 1;
    every_way([&] { EXPECT_NE(refusal(kNotes), "(it opened)") << offset; });
    // Flipping the same bit again restores the byte, so the next offset is tried on an otherwise
    // genuine file.
    image.bytes[offset] ^= 1;
  }

  image.append_note(image.note("lib.ver"), image.contents(image.note("lib.ver")));
  // Signed again with the note in its new place outside the segments. That it opens first shows
  // that the refusal after the next edit comes from the changed byte, not from the move.
  sign(kNotes);
  every_way([&] { EXPECT_EQ(refusal(kNotes), "(it opened)"); });
  // Searched from the back, because the old copy of the text is still in the file and no header
  // leads to it now.
  image.bytes[image.bytes.rfind("1.2.3")] = '9';
  every_way([&] { EXPECT_THAT(refusal(kNotes), HasSubstr("failed hash verification")); });
}

TEST_F(Mapping, BytesThatChangeDuringTheLoadAreNotBelieved) {
  const Image genuine = Image::named(kNotes);
  sign(kNotes);
  // The hook needs bytes in memory that it can overwrite during the load, and `served` gives it
  // those for these two sources.
  for (const Source from : {Source::MappedFile, Source::Buffer}) {
    source = from;
    // The note that is read says 9.2.3, and the segment that is verified says 1.2.3.
    Image& image = edited(kNotes);
    image.bytes[image.bytes.find("1.2.3")] = '9';
    // Puts the genuine bytes back between the signature check and the steps after it, so that what
    // was read earlier and what is read later differ.
    after_signature_check = [&] { genuine.bytes.copy(served.data(), served.size()); };
    EXPECT_THAT(refusal(kNotes), HasSubstr("failed hash verification"));

    // Likewise the program headers.
    edited(kNotes).data().p_flags |= elf::kSegmentExecute;
    EXPECT_THAT(refusal(kNotes), HasSubstr("segment 0 failed signature verification"));
  }
}

TEST_F(Mapping, ForgedHeadersCannotBeLoadedOverTheGenuineOnesToConfirmThemselves) {
  const Image genuine = Image::named(kNotes);
  sign(kNotes);
  after_signature_check = [&] {
    // With a path there are no served bytes to change. The genuine file is shorter than the edited
    // one, so its size is the limit of the copy.
    if (source != Source::Path) genuine.bytes.copy(served.data(), genuine.bytes.size());
  };

  // Segment 0 becomes loadable, and the hash segment puts a copy of the forgery in the same place.
  Image& image = edited(kNotes);
  // Refers into `image.bytes`, so it must not be used after the append at the end of these edits.
  elf::Phdr& first = image.segments()[0];
  // The first page behind the data, so the segment collides with none of the genuine ones and the
  // hash segment is its only neighbour at that address.
  first.p_vaddr = align_up(image.data().p_vaddr + image.data().p_memsz, kPageSize);
  first.p_memsz = first.p_filesz;
  first.p_type = SegmentType::Load;
  image.hash_segment() = first;
  image.hash_segment().p_flags = elf::kSegmentKindHash;
  image.hash_segment().p_offset = static_cast<uint32_t>(image.bytes.size());
  // Comes last, so that the copied header page already has all the changes to the program headers,
  // its own new offset among them.
  image.bytes += image.contents(first);

  every_way(
      [&] { EXPECT_EQ(refusal(kNotes), "segment 0 overlaps another segment in libnotes.so"); });
}

TEST_F(Mapping, ASignedSegmentZeroMayBeLoadable) {
  Image& image = edited(kNotes);
  // The code's header moves into slot 0 and leaves an empty one behind, so the module has the same
  // segments in another order.
  image.segments()[0] = std::exchange(image.code(), elf::Phdr{});
  every_way([&] { EXPECT_EQ(refusal(kNotes), "(it opened)"); });
}

TEST_F(Mapping, TheVerifierIsGivenNothingBeyondTheFile) {
  // The memory size of the hash segment has no say in how much is read, so even this one opens.
  // The file size and offset do count, as the next two edits show.
  edited(kNotes).hash_segment().p_memsz = 0xfffffff0;
  every_way([&] { EXPECT_EQ(refusal(kNotes), "(it opened)"); });
  // Goes through `files` and not `edited`, to keep the change before. One more byte reaches past
  // the end of the file.
  files[kNotes].hash_segment().p_filesz += 1;
  every_way([&] { EXPECT_THAT(refusal(kNotes), HasSubstr("read hash failed")); });
  // Has its top bit set, so it would be negative as a signed 32-bit offset.
  files[kNotes].hash_segment().p_offset = 0x80000000;
  every_way([&] { EXPECT_THAT(refusal(kNotes), HasSubstr("read hash failed")); });
}

TEST_F(Mapping, AVerifiedSegmentZeroCoversAtMostTheHeaderPage) {
  elf::Phdr& first = edited(kNotes).segments()[0];
  first.p_type = SegmentType::Dynamic;
  every_way([&] {
    EXPECT_EQ(refusal(kNotes), "Segment#0 type should be either PT_LOAD or PT_NULL but it is 0x2");
  });
  first.p_type = SegmentType::Null;
  first.p_filesz = kPageSize + 1;
  every_way(
      [&] { EXPECT_EQ(refusal(kNotes), "non-load segment 0 too big (0x1001 B) for libnotes.so"); });
  // The limit itself: 0x1000 bytes are allowed, and the 0x1001 above were one too many.
  first.p_filesz = kPageSize;
  every_way([&] { EXPECT_EQ(refusal(kNotes), "(it opened)"); });
}

TEST_F(Mapping, LoadsThatWaitInTheVerifierLeaveThePoolRoomForAnother) {
  constexpr int kLoads = 6;  // more than the pool has workers by itself
  const auto name_of = [](int load) { return "lib" + std::to_string(load) + ".so"; };
  // Six names for the same contents, so that the threads load six objects and do not share one.
  for (int load = 0; load < kLoads; ++load) files[name_of(load)] = Image::named("libleaf.so");
  std::atomic<int> waiting = 0;
  after_signature_check = [&] {
    ++waiting;
    // Holds each load until all six have come this far. A load that kept a pool worker while
    // waiting would leave none for the later ones. The count does not go down, so the condition
    // stays true for each of them.
    EXPECT_TRUE(eventually([&] { return waiting == kLoads; }));
  };
  race(kLoads, [&](int load) { EXPECT_EQ(refusal(name_of(load)), "(it opened)"); });
}

TEST_F(Mapping, TheAddendOfALazySlotDoesNotMoveTheSlot) {
  Image& image = edited(kNotes);
  image.entry(Tag::Init).d_val = 0;  // nothing may call through the slot
  elf::Rela& entry = *image.table<elf::Rela>(Tag::JmpRel);
  entry.r_addend = sizeof(void*);

  void* module = open(kNotes, RTLD_LAZY);
  ASSERT_NE(module, nullptr) << dlerror();
  const uint32_t base = get_module_load_address(module);
  // An unbound slot is the word from the file moved by the load address: with a base of 0x10000
  // and 0x456 in the file it holds 0x10456. The addend appears in neither the address nor the
  // value.
  EXPECT_EQ(*dsp_pointer<uint32_t>(base + entry.r_offset),
            base + *image.at_address<uint32_t>(entry.r_offset));
  dlclose(module);
}

TEST_F(Mapping, FlagsRecordsAddToTheMode) {
  // The module is opened with RTLD_LAZY, which is the 0x1 seen when a note adds nothing. Here
  // RTLD_NOW adds 0x2 and RTLD_GLOBAL 0x100.
  EXPECT_EQ(mode_with_flags_note({"RTLD_FLAGS_X:RTLD_NOW,RTLD_GLOBAL"}), 0x103);
  // With 33 characters before the colon the name is too long to be taken, and the mode stays as it
  // was asked for.
  EXPECT_EQ(mode_with_flags_note({"RTLD_FLAGS" + std::string(23, '_') + ":RTLD_NOW"}), 0x1);
  // 148 - 115 leaves 33 bytes, the header and exactly the 21 characters of the text, and this lone
  // short record still counts. In the next line a second record that lacks one byte does not.
  EXPECT_EQ(mode_with_flags_note({"RTLD_FLAGS:RTLD_LOCAL"}, 115), 0x201);
  EXPECT_EQ(mode_with_flags_note({"a:b", "RTLD_FLAGS:RTLD_LOCAL"}, 1), 0x1);
  // Eight records without flags put RTLD_UIMG in the ninth place and RTLD_NOW in the tenth. The
  // result has the first flag and lacks the second, so reading stops after nine.
  std::vector<std::string> texts(8, "a:b");
  texts.insert(texts.end(), {"RTLD_FLAGS:RTLD_UIMG", "RTLD_FLAGS:RTLD_NOW"});
  EXPECT_EQ(mode_with_flags_note(texts), 0x20001);
}

TEST_F(Mapping, AMicroImageNeedsTheIslandServicesUnlessTheOpenerKeepsItOut) {
  use_services([](rtld_vtbl& table) { table.island_map = {}, table.island_mmap2 = nullptr; });
  EXPECT_EQ(refusal("libisland.so"), "uimage v2 not supported");
  EXPECT_EQ(refusal("libsplit4.so"), "uimage v4 not supported");
  // The services are still missing, but the opener's flag has the module loaded as an ordinary
  // image.
  void* module = open("libsplit3.so", RTLD_NOW | RTLD_BIMG);
  EXPECT_EQ(call(module, "prime", 3), 7);
  dlclose(module);
}

TEST_F(Mapping, TheMappedOpenFallsBackToThePathForTwoAnswersOnly) {
  static int answer = 0;
  source = Source::MappedFile;
  use_services([](rtld_vtbl& table) {
    table.mapped_open.open = [](const char*, const char*, const char*, const char*, int*, int*) {
      return answer;
    };
  });
  // The first two answers send the linker on to the path, where the file opens. The last is taken
  // as final, and its message is the one for a file that cannot be opened.
  for (const int code : {13, 20, 2}) {
    answer = code;
    EXPECT_EQ(refusal(kNotes),
              code != 2 ? "(it opened)"
                        : "cannot open the file ./libnotes.so, LIBRARY_PATH ZINT_LIBRARY_PATH\n");
  }
}

TEST_F(Mapping, AModuleNeedNotStartAtAddressZeroOrEndItsSegmentsOnAPage) {
  Image& image = edited("libshifted.so");
  ASSERT_NE(image.code().p_vaddr, 0u);
  // Rounded up from the segment's start, this would reach the guard page behind the region.
  const uint32_t start = image.data().p_vaddr;
  // Makes the segment end one byte into a new page: from 0x1f00, an end of 0x2200 is rounded to
  // 0x3000, and a size of 0x1101 reaches 0x3001.
  image.data().p_memsz = align_up(start + image.data().p_memsz, kPageSize) + 1 - start;

  void* module = open("libshifted.so", RTLD_LAZY);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_EQ(call(module, "shifted"), 2);
  const mapbases& region = record_of(module).regions[0];
  // The region's base stands for `elf_base`, which is not zero here. With a base of 0x50000 and an
  // `elf_base` of 0x1000, a segment at 0x2f00 begins on page 0x51000.
  const uint32_t first_page = region.base + align_down(start, kPageSize) - region.elf_base;
  char line[80];
  snprintf(line, sizeof(line), "protect [%08X - %08X]", first_page, region.base + region.size - 1);
  EXPECT_TRUE(log->contains(line)) << line;
  dlclose(module);
}

TEST_F(Mapping, ASegmentMayHoldMoreFileBytesThanMemoryWhileTheyFitItsRegion) {
  elf::Phdr& code = edited("libleaf.so").code();
  code.p_filesz = align_up(code.p_memsz, kPageSize);
  // If the code already filled its last page, the two sizes would be equal and the test would show
  // nothing.
  ASSERT_GT(code.p_filesz, code.p_memsz);
  every_way([&] {
    void* module = open("libleaf.so");
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(call(module, "leaf"), 1);
    dlclose(module);
  });
}

TEST_F(Mapping, ATlsOffsetWithoutASymbolIsItsAddend) {
  Image& image = edited(kNotes);
  elf::Rela& entry = image.table<elf::Rela>(Tag::Rela)[0];
  // Symbol 0 with type 47, at an odd address, which is why the result is compared as four bytes,
  // lowest first.
  entry = {.r_offset = 33, .r_info = 47, .r_addend = 0x11223344};
  void* module = open(kNotes);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_EQ(memcmp(dsp_pointer(get_module_load_address(module) + 33), "\x44\x33\x22\x11", 4), 0);
  dlclose(module);
}

// Stands for whoever puts a module's pages in place without the linker reading them.
struct Placer {
  static inline Image image;
  // The system calls as they were before `install` changed the table; the hooks need them to get
  // memory.
  static inline rtld_vtbl::System system;
  static inline bool verified = true;

  static uint32_t place(uint32_t size) {
    const uint32_t base = system.mmap(0, size, 3, KAVO_MAP_ANONYMOUS, -1, 0, nullptr);
    // The addresses are added to the base as they are, so the image has to start at address zero.
    // Bytes beyond a segment's file size stay zero from the anonymous mapping.
    for (const elf::Phdr& load : {image.code(), image.data()})
      image.contents(load).copy(dsp_pointer<char>(base + load.p_vaddr), load.p_filesz);
    system.mprotect(base, size, KAVO_PERM_READ | KAVO_PERM_WRITE | KAVO_PERM_EXECUTE, nullptr);
    return base;
  }

  static int preload(user_ctx* request, preload_data* answer) {
    EXPECT_EQ(std::string(request->name, request->name_length), request->name.get());
    image.bytes.copy(reinterpret_cast<char*>(answer->header_page.get()), kPageSize);
    answer->size = align_up(image.data().p_vaddr + image.data().p_memsz, kPageSize);
    answer->base = place(answer->size);
    answer->segment_count = 2;
    answer->verified = verified;
    return 0;
  }

  static void install(rtld_vtbl& table) {
    image = Image::named(kNotes);
    // Copied before the entries below are replaced, and also the source of the unmapping call.
    system = table.system;
    table.get_pool_ids = [](const char*, int32_t*, int32_t*, rtld_shared_ctx*) { return 0; };
    table.shared_mmap = [](uint32_t, uint32_t size, uint32_t, uint32_t, int, uint32_t, void*) {
      return place(size);
    };
    table.shared_munmap = system.munmap;
  }
};

TEST_F(Mapping, ASharedModuleIsVerifiedInItsFile) {
  EXPECT_EQ(refusal(kNotes, RTLD_SHARED), "ctx is NULL");
  source = Source::Buffer;
  EXPECT_EQ(refusal(kNotes, RTLD_SHARED), "get_pool_ids() API is not defined");

  use_services(Placer::install);
  void* module = open(kNotes, RTLD_SHARED);
  EXPECT_EQ(call(module, "notes", kLastOfTable), 42);
  dlclose(module);
  // The module may ask for it itself, and a shared module is always bound at once.
  EXPECT_EQ(mode_with_flags_note({"RTLD_FLAGS:RTLD_SHARED"}), RTLD_LAZY | RTLD_NOW | RTLD_SHARED);

  Image& image = edited(kNotes);
  // Leaves 8 bytes of the file for the data segment. The pages are still placed from the genuine
  // image, so the refusal has to come from looking at the file.
  image.data().p_offset = static_cast<uint32_t>(image.bytes.size() - 8);
  EXPECT_EQ(open(kNotes, RTLD_SHARED), nullptr);
  EXPECT_TRUE(log->contains("lies outside the file"));
}

TEST_F(Mapping, APreloadedImageIsTakenOnlyWhenItWasVerified) {
  use_services([](rtld_vtbl& table) {
    Placer::install(table);
    table.stream_hash = {};
    table.is_preloaded = [](const char*) { return 1; };
    table.map_preloaded = Placer::preload;
  });
  // The file is there as well, so an unverified image can be passed over and the module loaded
  // from it; the open succeeds both times and `preloaded` tells the two apart.
  files["/lib/libnotes.so"] = Image::named(kNotes);
  for (const bool verified : {true, false}) {
    Placer::verified = verified;
    void* module = open("/lib/libnotes.so");
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(record_of(module).preloaded, verified);
    EXPECT_EQ(call(module, "notes", kLastOfTable), 42);
    dlclose(module);
  }
}

}  // namespace
}  // namespace ravix::test
