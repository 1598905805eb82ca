// The thread that fetches a PD's reverse invocations and has the services perform them.
#pragma once

#include <thread>

#include "apps/pd.h"
#include "apps/service.h"

namespace ravix::apps {

// It runs until the PD exits, and so must be destroyed only after that.
class Listener : public Companion {
 public:
  // Returns when the listener has its thread and its memory in the PD: later there might be no
  // room, and only the listener can fetch more. Throws Error.
  Listener(const Pd& pd, Services& services);

 private:
  std::jthread thread_;
};

// Starts a PD's listener, and tells the PD that the services are up. Throws Error.
void start_listener(Pd& pd, Services& services);

}  // namespace ravix::apps
