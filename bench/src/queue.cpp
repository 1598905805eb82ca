#include "apps/queue.h"

#include <algorithm>
#include <array>

#include "session.h"

namespace ravix::bench {

// The application writes as fast as the module reads. The clock runs until all has been read.
void queue_packet(State& state) {
  Session session;
  apps::Queue queue = session.pd.create_queue();
  require_success(session.module.call(workload::kImportQueue, queue.id()));

  const std::array<std::byte, workload::kPacketSize> message{};
  uint64_t bytes_written = 0;
  const auto stream = [&](uint64_t packets) {
    for (uint64_t packet = 1; packet < packets; ++packet)
      require_success(queue.write({.message = message}));
    require_success(queue.write({.message = message, .flags = workload::kPacketWantsTally}));
    bytes_written += packets * message.size();

    apps::Packet tally;
    require_success(queue.read(tally));
    require(std::ranges::equal(tally.message, apps::Input(bytes_written)), "every packet arrives");
  };
  stream(apps::QueueOptions{}.request_size / message.size());  // once round the ring
  time_together(state, stream);

  require_success(session.module.call(workload::kCloseQueue));
}

}  // namespace ravix::bench
