// Kavo's own state is made on first use and never destroyed: threads run until the process is gone.
#pragma once

namespace ravix::kavo_host {

template <typename T>
T& immortal() {
  static T* const instance = new T;
  return *instance;
}

}  // namespace ravix::kavo_host
