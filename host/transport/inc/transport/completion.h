// The ways in which a call can end.
#pragma once

#include <cstdint>

namespace ravix::transport {

enum class Completion : uint32_t {
  Response,    // the ordinary answer
  Poll,        // through the memory that a polling caller watches
  AfterEarly,  // the end of a call whose caller an early response had woken
  Refused,     // the transport failed the call; no module saw it
};

}  // namespace ravix::transport
