#include "memory_files.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace ravix::test {
namespace {

// Only the pages that hold data are read: the files are sparse, and reading a hole would fill it.
size_t search_file(int fd, std::span<const uint8_t> bytes,
                   const std::function<void(std::span<uint8_t>)>& each) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return 0;
  size_t found = 0;
  for (off_t start = lseek(fd, 0, SEEK_DATA); start >= 0 && start < status.st_size;
       start = lseek(fd, start, SEEK_DATA)) {
    const off_t end = lseek(fd, start, SEEK_HOLE);
    if (end <= start) break;
    const auto size = static_cast<size_t>(end - start);
    void* const mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, start);
    if (mapped != MAP_FAILED) {
      found += find_in({static_cast<uint8_t*>(mapped), size}, bytes, each);
      munmap(mapped, size);
    }
    start = end;
  }
  return found;
}

}  // namespace

size_t find_in(std::span<uint8_t> memory, std::span<const uint8_t> bytes,
               const std::function<void(std::span<uint8_t>)>& each) {
  size_t found = 0;
  for (auto rest = memory;;) {
    const auto place = std::ranges::search(rest, bytes);
    if (place.empty()) return found;
    ++found;
    if (each) each(place);
    rest = {place.end(), rest.end()};
  }
}

size_t find_in_memory_files(std::span<const uint8_t> bytes,
                            const std::function<void(std::span<uint8_t>)>& each) {
  size_t found = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with("/memfd:")) continue;
    found += search_file(std::stoi(entry.path().filename().string()), bytes, each);
  }
  return found;
}

}  // namespace ravix::test
