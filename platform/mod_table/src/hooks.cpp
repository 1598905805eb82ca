#include "hooks.h"

namespace ravix {

constinit mod_table::Hooks mod_table::mNotify;

int module_register_notify(module_open_hook open, module_close_hook close,
                           module_method_hook method_start, module_method_hook method_end) {
  mod_table::mNotify.open.set(open);
  mod_table::mNotify.close.set(close);
  mod_table::mNotify.method_start.set(method_start);
  mod_table::mNotify.method_end.set(method_end);
  return OMN_SUCCESS;
}

}  // namespace ravix
