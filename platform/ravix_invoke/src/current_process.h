// For entry points that may be called before the process runtime has started, or after it stopped.
#pragma once

#include <utility>

#include "omn_errors.h"
#include "ravix_process/process.h"

namespace ravix {

// operation(the process's record, args...), or OMN_ERR_BADPTR when there is none.
template <typename Operation, typename... Args>
[[nodiscard]] int with_process(Operation operation, Args&&... args) {
  invoke_process* proc = current_invoke_process();
  return proc ? operation(*proc, std::forward<Args>(args)...) : OMN_ERR_BADPTR;
}

}  // namespace ravix
