// A file that a PD has open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "interfaces/apps_std.h"

namespace ravix::apps {

// It has a stream's two indicators but no buffer: the PD's C library has that, and what it flushes
// must be in the file. Each call gives 0 or an errno value.
class OpenFile {
 public:
  // `mode` is fopen's. Throws Error.
  OpenFile(const std::filesystem::path& path, std::string_view mode);
  // A second stream on the same open file. Throws Error.
  OpenFile(const OpenFile& other);
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  // A transfer that fails half-way reports what it moved; the next one reports the error.
  int read(std::span<uint8_t> bytes, int32_t* moved, int32_t* at_end);
  int write(std::span<const uint8_t> bytes, int32_t* moved, int32_t* at_end);
  int read_line(std::span<uint8_t> line, int32_t* at_end);

  int seek(int64_t offset, apps_std_whence whence);
  int rewind();
  int tell(int32_t* position) const;
  int get_position(std::span<uint8_t> position, int32_t* needed) const;
  int set_position(std::span<const uint8_t> position);

  int length(int64_t* length) const;
  int truncate(int32_t length) const;
  int sync() const;

  int at_end(int32_t* indicator) const;
  int failed(int32_t* indicator) const;
  int clear();

 private:
  template <typename Byte, typename Call>
  int transfer(Call call, std::span<Byte> bytes, int32_t* moved);

  const int fd_;
  bool at_end_ = false;
  bool failed_ = false;
};

// The outcome of a system call that fails with -1.
[[nodiscard]] int outcome_of(int64_t result);

}  // namespace ravix::apps
