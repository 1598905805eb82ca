// Filling the regions from the file.
#include "base/error.h"
#include "diagnostics.h"
#include "map/mapper.h"
#include "map/stream.h"

namespace ravix {

int Mapper::load_segments() {
  const Stopwatch watch;
  StreamedSegments streams(file_, verification_);
  // Without streaming, finish() below finds nothing posted and returns 0, so it can be called
  // either way.
  const bool streamed = verification_ && StreamedSegments::offered_by(table_);

  int result = 0;
  for (uint32_t number = 0; number < obj_->segments.size() && result == 0; ++number)
    result = load_segment(number, streamed ? &streams : nullptr);
  // Jobs that were posted write into the regions, whatever has failed since.
  const int streams_result = streams.finish();
  obj_->times.load = watch.elapsed();
  return result != 0 ? result : streams_result;
}

int Mapper::load_segment(uint32_t number, StreamedSegments* streams) {
  const elf::Phdr& segment = headers_.load(number);
  // The index counts all program headers, the number only the loadable ones: in a note followed by
  // two loadable segments, the last has index 2 and number 1.
  const uint32_t index = headers_.index_of(segment);
  const uint32_t region_index = obj_->places[number].region;
  if (is_split()) {
    RTLD_TRACE("load segment:%d desc index:%d is %s image segment", index, number,
               region_index == 0 ? "micro" : "big");
  }

  const mapbases& region = obj_->regions[region_index];
  seg_info& info = obj_->segments[number];
  // With a region base of 0x50000000 and an ELF base of 0x1000, address 0x3000 becomes 0x50002000.
  info.start = region.base + (segment.p_vaddr - region.elf_base);
  info.protect = region.protect;
  info.context = obj_->context;
  uint32_t write_address = region.write_base + (segment.p_vaddr - region.elf_base);
  // Must follow the assignment of info.protect, which it overrides, and precede the uses of
  // write_address, which it redirects into the file. info.start keeps pointing into the region.
  if (shared_) RAVIX_TRY(share_segment(number, write_address));
  remember_checked(segment, dsp_pointer<uint8_t>(write_address));

  if (streams)
    RAVIX_TRY(streams->post({index, info, write_address, obj_->segment_times[number]}));
  else
    RAVIX_TRY(read_segment(number, write_address));
  // A posted job may still be running here, so the segment's file bytes cannot be relied on yet.
  zero_fill(segment, info.start);
  return 0;
}

int Mapper::read_segment(uint32_t number, uint32_t write_address) {
  const elf::Phdr& segment = headers_.load(number);
  const uint64_t size = segment.p_filesz;
  const Stopwatch watch;
  RTLD_TRACE("load 0x%X -> %p (0x%llX B)", segment.p_offset, write_address, size);
  if (!file_.seek(segment.p_offset))
    return RTLD_FAIL("lseek failed (0x%X B) %s", segment.p_offset, name_);
  RAVIX_TRY(file_.read(dsp_pointer(write_address), segment.p_filesz));
  obj_->segment_times[number].read = watch.elapsed();

  // With no verify service the bytes are accepted as read. Otherwise the check covers the bytes in
  // memory, so it has to come after the read.
  if (!table_.verify.segment) return 0;
  RTLD_TRACE("Verify segment %d [%p - %p] (0x%llX B)", headers_.index_of(segment), write_address,
             write_address + segment.p_filesz - 1, size);
  return verify_segment(segment, dsp_pointer(write_address));
}

}  // namespace ravix
