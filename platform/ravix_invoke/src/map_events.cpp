#include "map_events.h"

#include "drivers/root_pd.h"
#include "ravix_process/process.h"

namespace ravix {

MapEvent populate_log_packet_data(const invoke_msg& msg, int fd, uint32_t flags) {
  return {msg.ctx, msg.handle, msg.sc, msg.page, fd, msg.pid, msg.tid, flags};
}

void send_map_event(MapEventType type, const MapEvent& event) {
  platform_oxi_send_debug_log(static_cast<uint32_t>(type), &event, sizeof(event));
}

int MapEventReporter::attach() {
  if (!ravix_process_mode().has(kModeDebugPackets)) return OMN_SUCCESS;
  return ravix_process_get_current_message(&msg_);
}

void MapEventReporter::report(MapEventType type, int fd, uint32_t flags) const {
  if (msg_) send_map_event(type, populate_log_packet_data(*msg_, fd, flags));
}

}  // namespace ravix
