// The "platform_oxi" library: opens the root PD's platform driver at start, and forgets it and the
// votes at stop.
#include "connection.h"
#include "own_votes.h"
#include "platform_libs/libraries.h"
#include "vote_table.h"

namespace ravix {

// Lines that the client's other files log name this one, as the client's lines always have.
const char root_pd::kClientSource[] = __FILE__;

namespace {

using root_pd::Connection;

constexpr int kFailed = -1;

int platform_oxi_init() { return Connection() ? OMN_SUCCESS : kFailed; }

void platform_oxi_deinit() {
  Connection::close();
  power::forget_own_votes();
  power::forget_all_clients();
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(platform_oxi, platform_oxi_init, platform_oxi_deinit)

}  // namespace ravix
