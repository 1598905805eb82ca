#include "root/device_config.h"

namespace ravix::root {

Properties default_properties() {
  return {{"/security", {{"tcg_codesig", uint32_t{RAVIX_DEFAULT_TCG}}}}};
}

}  // namespace ravix::root
