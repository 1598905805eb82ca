#include "chip/ram.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "wire/iova.h"

namespace ravix::chip {
namespace {

constexpr uint64_t kBase = kDspMemory.address;
constexpr uint64_t kEnd = kAppsMemory.address + kAppsMemory.size;

off_t file_offset(Extent extent) {
  return static_cast<off_t>(iova_physical(extent.address) - kBase);
}

}  // namespace

bool is_application_memory(Extent extent) {
  const uint64_t offset = iova_physical(extent.address) - kAppsMemory.address;  // wraps below it
  return offset < kAppsMemory.size && extent.size <= kAppsMemory.size - offset;
}

Ram Ram::create() {
  UniqueFd file(memfd_create("ravix-ram", MFD_CLOEXEC));
  if (!file || ftruncate(file.get(), kEnd - kBase) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create the chip's RAM");
  }
  return Ram(std::move(file));
}

bool Ram::contains(Extent extent) {
  const uint64_t start = iova_physical(extent.address);
  return start >= kBase && start <= kEnd && extent.size <= kEnd - start;
}

void* Ram::map(Extent extent, int protection, void* fixed) const {
  if (!contains(extent)) return nullptr;
  const int flags = MAP_SHARED | (fixed ? MAP_FIXED : 0);
  void* mapped = mmap(fixed, extent.size, protection, flags, fd(), file_offset(extent));
  return mapped == MAP_FAILED ? nullptr : mapped;
}

bool Ram::write(uint64_t address, std::span<const uint8_t> bytes) const {
  const Extent extent{address, bytes.size()};
  return contains(extent) &&
         pwrite(fd(), bytes.data(), bytes.size(), file_offset(extent)) == std::ssize(bytes);
}

void Ram::discard(Extent extent) const {
  if (!contains(extent)) return;
  fallocate(fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, file_offset(extent),
            static_cast<off_t>(extent.size));
}

}  // namespace ravix::chip
