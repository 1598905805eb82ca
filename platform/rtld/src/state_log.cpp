// The list of loaded modules, as crash reports and process dumps show it.
#include "ZAL/std.h"
#include "base/error.h"
#include "state.h"
#include "wire/process_state_log.h"

namespace ravix {
namespace {

template <typename... Args>
int append(ProcessStateLog& log, const char* format, Args... args) {
  if (log.used < 0 || log.used >= log.capacity) return fail(OMN_ERR_BUFFERTOOSMALL);
  const int room = log.capacity - log.used;
  const int length = std_snprintf(log.buffer + log.used, room, format, args...);
  if (length >= room) return fail(OMN_ERR_BUFFERTOOSMALL);
  log.used += length;
  return OMN_SUCCESS;
}

// Reports separate their lines with a star.
template <typename... Args>
int append_line(ProcessStateLog& log, const char* format, Args... args) {
  RAVIX_TRY(append(log, format, args...));
  return append(log, "*");
}

int append_module(ProcessStateLog& log, const rtld_obj& obj) {
  RAVIX_TRY(append_line(log, "%s (refcount %d, dl refcount %d)", obj.path, obj.refcount.load(),
                        obj.dl_refcount.load()));
  int index = 0;
  for (const mapbases& region : obj.regions) {
    RAVIX_TRY(
        append_line(log, "  Segment[%d]: Base=0x%p, Size=0x%X", index++, region.base, region.size));
  }
  return OMN_SUCCESS;
}

}  // namespace

int rtld_update_process_state_log(ProcessStateLog* log) {
  RAVIX_TRY(
      append_line(*log, "----------------------- List of shared objects -----------------------"));
  for (const rtld_obj& obj : _rtld_objlist) {
    if (!obj.is_main_program) RAVIX_TRY(append_module(*log, obj));
  }
  return OMN_SUCCESS;
}

}  // namespace ravix
