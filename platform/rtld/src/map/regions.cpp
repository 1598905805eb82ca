// Dividing a module's segments among its regions, and getting the memory for those.
#include <algorithm>

#include "base/error.h"
#include "diagnostics.h"
#include "map/mapper.h"
#include "state.h"

namespace ravix {
namespace {

// Region 0 also takes the segments of a module that is not split, so a region number is valid in
// either case.
constexpr uint32_t kMicroImageRegion = 0;
constexpr uint32_t kBigImageRegion = 1;

// Descriptor words of a micro-image note.
constexpr uint32_t kBigImageDescriptor = 1;
// Outside the range accepted below, so place() refuses a described split module that has no
// segment in island memory.
constexpr uint32_t kNoDescriptor = UINT32_MAX;
constexpr bool is_island_descriptor(uint32_t value) {
  return value == 0 || (value >= 11 && value <= 20);
}

// Code is never writable.
uint32_t protection_of(const elf::Phdr& segment) {
  const uint32_t read = segment.p_flags & elf::kSegmentRead ? KAVO_PERM_READ : 0;
  if (segment.p_flags & elf::kSegmentExecute) return read | KAVO_PERM_EXECUTE;
  return read | (segment.p_flags & elf::kSegmentWrite ? KAVO_PERM_WRITE : 0);
}

// Ownership passes from the smart pointer to a plain span, so _rtld_obj_free has to free these
// arrays by hand. On failure the span stays as it was.
template <typename T>
bool allocate(std::span<T>& array, size_t count) {
  T* elements = rtld_make_array<T>(count).release();
  if (!elements) return false;
  array = {elements, count};
  std::fill(array.begin(), array.end(), T{});
  return true;
}

}  // namespace

bool Mapper::is_split() const {
  return obj_->layout == Layout::Split || obj_->layout == Layout::SplitDescribed;
}

// That of the last segment in island memory.
uint32_t Mapper::island_descriptor() const {
  uint32_t value = kNoDescriptor;
  // Only the entries of existing segments count, so the segments must be allocated first.
  // Descriptors 11, 1, 12 give 12; nothing but 1s gives kNoDescriptor.
  for (const uint32_t descriptor : std::span(descriptors_).first(obj_->segments.size())) {
    if (descriptor != kBigImageDescriptor) value = descriptor;
  }
  return value;
}

int Mapper::describe_segments() {
  const uint32_t count = headers_.load_count();
  if (count == 0) return RTLD_FAIL("no loadable segment found in %s", name_);
  if (!allocate(obj_->segments, count))
    return RTLD_FAIL("failed to alloc %d bytes for nsegs", count * sizeof(seg_info));
  if (!allocate(obj_->segment_times, count))
    return RTLD_FAIL("failed to alloc %d bytes for seg_perf", count * sizeof(seg_perf));

  for (uint32_t number = 0; number < count; ++number) {
    const elf::Phdr& segment = headers_.load(number);
    // The start is still the address from the file; load_segment replaces it once the region has a
    // base.
    obj_->segments[number] = {.start = segment.p_vaddr,
                              .memory_size = segment.p_memsz,
                              .file_size = segment.p_filesz,
                              .protection = protection_of(segment),
                              .file_offset = segment.p_offset};
    const bool big = is_split() && descriptors_[number] == kBigImageDescriptor;
    // The greater size is kept, so that file bytes reaching past the memory size are seen by the
    // bounds and overlap checks: memory 0x100 and file 0x180 give 0x180.
    obj_->places[number] = {segment.p_vaddr, std::max(segment.p_memsz, segment.p_filesz),
                            big ? kBigImageRegion : kMicroImageRegion};
  }
  return 0;
}

int Mapper::place() {
  const Stopwatch watch;
  const uint32_t count = is_split() ? 2 : 1;
  if (!allocate(obj_->regions, count))
    return RTLD_FAIL("failed to alloc %d bytes for %d mapbases", count * sizeof(mapbases), count);
  // Measuring comes before the shared preparation, which copies the size and ELF base of region 0
  // into its context and replaces the release service set here.
  for (uint32_t index = 0; index < count; ++index) RAVIX_TRY(measure_region(index));

  if (obj_->mode & RTLD_SHARED) RAVIX_TRY(prepare_shared_placement());
  if (obj_->layout == Layout::SplitDescribed && !is_island_descriptor(island_descriptor()))
    return RTLD_FAIL("Descriptor value %d in uimg out of range", island_descriptor());
  for (uint32_t index = 0; index < count; ++index) RAVIX_TRY(map_region(index));
  obj_->times.placement = watch.elapsed();
  return 0;
}

int Mapper::measure_region(uint32_t index) {
  mapbases& region = obj_->regions[index];
  const bool in_island = index == kMicroImageRegion && obj_->layout != Layout::Ordinary;
  region.release = in_island ? table_.island_map.munmap : table_.system.munmap;
  region.protect = in_island ? table_.island_map.mprotect : table_.system.mprotect;
  if (!region.protect) return RTLD_FAIL("uimage v4 not supported");

  // With no segment in the region, start stays above end and the function returns without setting
  // a size or an ELF base.
  uint64_t start = UINT64_MAX;
  uint64_t end = 0;
  uint64_t end_of_contents = 0;
  for (uint32_t number = 0; number < obj_->segments.size(); ++number) {
    const SegmentPlace& place = obj_->places[number];
    if (place.region != index) continue;
    start = std::min<uint64_t>(start, place.elf_address);
    end = std::max(end, place.elf_address + obj_->segments[number].memory_size);
    // Added in 64 bits, so a segment that runs past the 32-bit address space yields a value that
    // fits_u32 refuses, not a small wrapped one.
    end_of_contents = std::max(end_of_contents, uint64_t{place.elf_address} + place.size);
  }
  if (start > end) return 0;

  // A file size beyond the memory size is tolerated for as long as the last page has room.
  const uint64_t size = align_up<uint64_t>(end - start, _rtld_pagesz);
  // With 4 KiB pages, a lone segment at 0x1000 with memory size 0x1800 gets a region of 0x2000
  // bytes. A file size of 0x1F00 still fits in it, while 0x2100 is refused.
  if (!fits_u32(end_of_contents) || !fits_u32(size) || end_of_contents - start > size)
    return RTLD_FAIL("segment outside its region in %s", name_);
  region.elf_base = static_cast<uint32_t>(start);
  region.size = static_cast<uint32_t>(size);
  return 0;
}

int Mapper::map_region(uint32_t index) {
  mapbases& region = obj_->regions[index];
  if (region.size == 0) return 0;
  // Mapped readable and writable whatever the segments ask for, because their bytes are still to
  // be written. The trailing arguments carry the descriptor that island_mmap2 takes in addition.
  const auto map_with = [&](auto service, uint32_t hint, auto... more) {
    return service(hint, region.size, KAVO_PERM_READ | KAVO_PERM_WRITE, KAVO_MAP_ANONYMOUS, -1, 0,
                   obj_->context, more...);
  };

  if (index == kBigImageRegion)
    region.base = map_with(table_.system.mmap, 0);
  else if (obj_->layout == Layout::SplitDescribed)
    region.base = map_with(table_.island_mmap2, region.elf_base, island_descriptor());
  else if (shared_)
    region.base = map_with(table_.shared_mmap, region.elf_base);
  else if (obj_->layout != Layout::Ordinary)
    region.base = map_with(table_.island_map.mmap, region.elf_base);
  else
    region.base = map_with(table_.system.mmap, region.elf_base);

  if (region.base == kMapFailed)
    return RTLD_FAIL("Failed to map %ld Bytes, object too big, %s", region.size, name_);
  region.write_base = region.base;
  RTLD_TRACE("mapped  [%p - %p] (%ld Bytes)", region.base, region.base + region.size - 1,
             region.size);
  return 0;
}

}  // namespace ravix
