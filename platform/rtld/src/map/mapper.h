// One load of one module file, in this order (map() runs the steps, each in the file named):
//
//  1. create_object: open the file and make the record (mapper.cpp); a preload is refused.
//  2. read_headers: map the first page, check the ELF and program headers and the architecture
//     (mapper.cpp, headers.cpp).
//  3. start_verification: map the hash segment and start the signature check (verification.cpp).
//  4. read_notes: placement layout, library version and RTLD_FLAGS (notes.cpp); a note that no
//     verified segment holds is verified on its own here.
//  5. check_library_version (verification.cpp).
//  6. describe_segments, place: the segment records, then the regions, mapped (regions.cpp,
//     shared.cpp for RTLD_SHARED).
//  7. verify_header_segment: a segment 0 that is not loaded is verified in the first page.
//  8. load_segments: read and verify each loadable segment, inline or on pool jobs (segments.cpp,
//     stream.cpp), and zero what the file does not fill.
//  9. confirm_early_reads: the headers and notes of steps 2 and 4 must equal the bytes that the
//     digests covered in steps 7 and 8 (verification.cpp).
// 10. adopt_special_segments: dynamic section, interpreter, TLS image and entry (headers.cpp).
// Then run() releases every temporary view and stops the check, on success and on failure.
//
// Nothing in the file is trusted: the headers and notes have to be read before they can be
// verified, and without a verifier nothing ever is.
#pragma once

#include <array>

#include "map/headers.h"
#include "map/module_file.h"
#include "object.h"

namespace ravix {

class StreamedSegments;

class Mapper {
 public:
  Mapper(const char* path, rtld_vtbl& table, MemfilePtr memory, int mode);
  ObjectPtr run();

 private:
  // A note that was acted on before the segment that holds it could be verified.
  struct Note {
    const elf::Phdr* segment = nullptr;
    FileView view;  // not needed for a note in the first page
    std::span<const uint8_t> bytes;
  };
  // Long enough for the version check to see that a text is too long.
  using NoteName = std::array<char, 128>;

  // mapper.cpp
  int map();
  int create_object();
  int read_headers();
  void mark_device_load();
  void release_temporaries();

  // verification.cpp
  int start_verification();
  int map_hash_segment(const elf::Phdr& segment);
  int check_library_version();
  int verify_header_segment();
  int check_header_segment_stands_alone() const;
  int verify_segment(const elf::Phdr& segment, const void* bytes) const;
  int verify_lone_note(const Note& note) const;
  // Each segment's bytes as its digest covered them, for confirm_early_reads to compare.
  void remember_checked(const elf::Phdr& segment, const uint8_t* bytes);
  int confirm_early_reads() const;
  [[nodiscard]] const elf::Phdr* segment_around(const elf::Phdr& note) const;

  // notes.cpp
  int read_notes();
  int view_note(const elf::Phdr& segment, Note& note);
  int apply_note(const Note& note);
  int accept_layout(Layout layout, std::span<const uint8_t> note);
  // What follows the prefix of the library-version note, or nullptr.
  [[nodiscard]] const char* version_text() const;

  // regions.cpp
  int describe_segments();
  int place();
  int measure_region(uint32_t index);
  int map_region(uint32_t index);
  [[nodiscard]] bool is_split() const;
  [[nodiscard]] uint32_t island_descriptor() const;

  // shared.cpp
  int make_shared_context();
  int prepare_shared_placement();
  int share_segment(uint32_t number, uint32_t& write_address);

  // segments.cpp
  int load_segments();
  int load_segment(uint32_t number, StreamedSegments* streams);
  int read_segment(uint32_t number, uint32_t write_address);

  const char* path_;
  const char* name_;  // the path without "./"
  int mode_;          // as the caller gave it
  rtld_vtbl& table_;

  // The views use the file, and the file uses its record, which one of the first two owns.
  MemfilePtr memory_;
  ObjectPtr obj_;
  ModuleFile file_;
  FileView header_page_;
  FileView hash_segment_;
  std::array<Note, kMaxProgramHeaders> notes_;  // by program header

  ModuleHeaders headers_;
  sigverify_ctx* verification_ = nullptr;
  rtld_shared_ctx* shared_ = nullptr;
  NoteName version_note_{};
  std::array<uint32_t, kMaxProgramHeaders> descriptors_{};  // by loadable segment
  // By program header; only remember_checked and confirm_early_reads use it.
  std::array<const uint8_t*, kMaxProgramHeaders> checked_bytes_{};
};

}  // namespace ravix
