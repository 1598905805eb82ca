// Telling the root PD of mapping operations, in a process that was created with debug packets.
#pragma once

#include "ravix_process/mode.h"
#include "wire/invocation.h"

namespace ravix {

[[nodiscard]] MapEvent populate_log_packet_data(const invoke_msg& msg, int fd, uint32_t flags);
void send_map_event(MapEventType type, const MapEvent& event);

// For the pages of a call itself.
inline void report_call_event(MapEventType type, const invoke_msg& msg) {
  if (ravix_process_mode().has(kModeDebugPackets))
    send_map_event(type, populate_log_packet_data(msg, kNoFd, 0));
}

// Reports an operation on behalf of the invocation that the calling thread serves.
class MapEventReporter {
 public:
  // Fails on a thread that serves none, so it comes before work that could not be undone.
  [[nodiscard]] int attach();
  void report(MapEventType type, int fd, uint32_t flags) const;

 private:
  const invoke_msg* msg_ = nullptr;
};

}  // namespace ravix
