// The lines that say where the time of an open went.
#include "diagnostics.h"
#include "load.h"

namespace ravix {
namespace {

void report_segment(const rtld_obj& obj, size_t index) {
  const seg_perf& times = obj.segment_times[index];
  if (index == 0) {
    RTLD_LOG(ZAL_LOG_HIGH,
             "PERF: name:%s, segment:%d, fileread:%llu us, streamverify:%llu us, ctor:%llu us, "
             "relocate_symbol : %llu",
             obj.path, index, times.read, times.hash, obj.times.init, obj.times.symbol_relocation);
  } else {
    RTLD_LOG(ZAL_LOG_HIGH, "PERF: name:%s, segment:%d, fileread:%llu us, streamverify:%llu us",
             obj.path, index, times.read, times.hash);
  }
}

void read_perf_data(rtld_obj& obj) {
  if (obj.init && !obj.segments_reported) {
    for (size_t index = 0; index < obj.segment_times.size(); ++index) report_segment(obj, index);
    obj.segments_reported = true;
  }
  obj.for_each_needed(read_perf_data);
}

}  // namespace

void report_open_times(rtld_obj& obj) {
  const LoadTimes& times = obj.times;
  RTLD_LOG(ZAL_LOG_HIGH,
           "PERF:name:%s, dlo_start:%lluus, dl:%lluus, load:%lluus, n_load:%lluus, reloc:%lluus,"
           "fopen :%lluus, hdr_mmap:%lluus, seg_mmap:%lluus, unmap:%lluus, memio_fopen:%lluus, "
           "seg_load:%lluus",
           obj.path, times.dlopen_start, times.dlopen, times.library, times.dependencies,
           times.relocation, times.open, times.header, times.placement, times.release,
           times.mapped_open, times.load);
  read_perf_data(obj);
}

}  // namespace ravix
