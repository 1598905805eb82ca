// A directory that lasts as long as a test needs it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ravix::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes a file, making the directories that lead to it, and returns its path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

// Throws when the file cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace ravix::test
