/*
 * Backs a range of physical addresses with a sparse memory file, and maps, writes or empties parts
 * of it. The operations first check the extent with contains() and then turn its address into a
 * file offset, whatever its stream id.
 */
#include "chip/ram.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "wire/iova.h"

namespace ravix::chip {

bool is_application_memory(Extent extent) {
  // For 0x1000'0000 the difference wraps to a huge number, so one comparison rejects addresses on
  // both sides.
  const uint64_t offset = iova_physical(extent.address) - kAppsMemory.address;  // wraps below it
  return offset < kAppsMemory.size && extent.size <= kAppsMemory.size - offset;
}

Ram Ram::create(Extent covered, const char* name) {
  UniqueFd file(memfd_create(name, MFD_CLOEXEC));
  if (!file || ftruncate(file.get(), static_cast<off_t>(covered.size)) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create the chip's RAM");
  }
  return Ram(std::move(file), covered);
}

bool Ram::contains(Extent extent) const {
  const uint64_t offset = iova_physical(extent.address) - covered_.address;  // wraps below it
  return offset <= covered_.size && extent.size <= covered_.size - offset;
}

off_t Ram::offset_of(Extent extent) const {
  // Valid only after contains(). With a range that starts at 0x1000'0000, address 0x2000'3000 lies
  // at offset 0x1000'3000.
  return static_cast<off_t>(iova_physical(extent.address) - covered_.address);
}

void* Ram::map(Extent extent, int protection, void* fixed) const {
  if (!contains(extent)) return nullptr;
  // MAP_FIXED replaces whatever is mapped at `fixed`, so the caller must own those addresses.
  const int flags = MAP_SHARED | (fixed ? MAP_FIXED : 0);
  void* mapped = mmap(fixed, extent.size, protection, flags, fd(), offset_of(extent));
  return mapped == MAP_FAILED ? nullptr : mapped;
}

bool Ram::write(uint64_t address, std::span<const uint8_t> bytes) const {
  const Extent extent{address, bytes.size()};
  return contains(extent) &&
         pwrite(fd(), bytes.data(), bytes.size(), offset_of(extent)) == std::ssize(bytes);
}

void Ram::discard(Extent extent) const {
  if (!contains(extent)) return;
  fallocate(fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset_of(extent),
            static_cast<off_t>(extent.size));
}

}  // namespace ravix::chip
