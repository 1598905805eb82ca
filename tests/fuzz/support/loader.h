// The runtime linker for a file that is an input. None of the file's code ever runs.
#pragma once

#include <string>

#include "rtld/vtbl.h"
#include "target.h"

namespace ravix::fuzz {

// The name under which every input is opened.
inline constexpr char kFuzzedModule[] = "libfuzzed.so";

// Where the file comes from, and how it is opened.
struct LoadOptions {
  enum Source : uint8_t { kPath, kMappedFile, kBuffer };

  uint8_t source : 2;
  uint8_t lazy : 1;
  uint8_t global : 1;
  uint8_t big_image : 1;
  uint8_t without_streams : 1;
  uint8_t unused : 2;
};

// The shell's own service table, but for files and pages: those are blocks of the checked heap.
rtld_vtbl guarded_services();

// Opens the file and, if that succeeds, asks the linker all about it and closes it. The libraries
// that it needs are those of tests/modules.
bool load_and_unload(ByteView file, LoadOptions options, rtld_vtbl services);

// The files of modules with every kind of table, note and layout.
std::vector<Bytes> signed_modules();
Bytes module_file(const std::string& name);

}  // namespace ravix::fuzz
