#include "root/device_config.h"

namespace ravix::root {

Properties default_properties() {
  constexpr uint32_t kDevelopmentTcg = RAVIX_DEVELOPMENT_TCG;
  if (kDevelopmentTcg == 0) return {};
  return {{"/security", {{"tcg_codesig", kDevelopmentTcg}}}};
}

}  // namespace ravix::root
