// One load of one module file. Its steps are spread over the files beside this one.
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
  void release_temporaries();

  // verification.cpp
  int start_verification();
  int map_hash_segment(const elf::Phdr& segment);
  int check_library_version();
  int verify_header_segment();
  int check_header_segment_stands_alone() const;
  int verify_segment(const elf::Phdr& segment, const void* bytes) const;
  int verify_lone_note(const Note& note) const;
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
  // Where the bytes that each program header's digest covers were checked.
  std::array<const uint8_t*, kMaxProgramHeaders> checked_bytes_{};
};

}  // namespace ravix
