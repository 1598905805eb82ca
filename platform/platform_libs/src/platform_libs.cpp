#include "platform_libs/platform_libs.h"

#include <algorithm>

#include "atomic/atomic.h"
#include "kavo/system.h"
#include "omn_errors.h"

namespace ravix {

// Failures go to the console: the logging core is itself one of the libraries.
int pl_lib_init(pl_lib_getter library) {
  pl_lib_record& record = *library();
  if (atomic_Add(record.refs, 1) == 1) record.result = record.init ? record.init() : OMN_SUCCESS;

  const int result = record.result;
  if (result != OMN_SUCCESS) kavo_printf("Error 0x%x: PL %s init failed", result, record.name);
  return result;
}

void pl_lib_deinit(pl_lib_getter library) {
  pl_lib_record& record = *library();
  if (drop_reference(record.refs) && record.result == OMN_SUCCESS && record.deinit) record.deinit();
}

int pl_list_init(std::span<const pl_lib_getter> list) {
  for (const pl_lib_getter library : list) {
    if (const int code = pl_lib_init(library)) {
      kavo_printf("Error 0x%x: PL init list failed\n", code);
      return code;
    }
  }
  return OMN_SUCCESS;
}

void pl_list_deinit(std::span<const pl_lib_getter> list) {
  std::for_each(list.rbegin(), list.rend(), pl_lib_deinit);
}

}  // namespace ravix
