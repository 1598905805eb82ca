// Packet queues that cannot be opened.
#include "platform_libs/libraries.h"

namespace ravix {

RAVIX_PLATFORM_LIBRARY(ravix_dspqueue, nullptr, nullptr)

}  // namespace ravix
