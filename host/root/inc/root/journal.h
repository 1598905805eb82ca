// The journal: all that the root PD is told, kept in the application process.
//
// Events travel through shared memory, so they outlive the PD, however it ends. The PD never waits
// for the reader, and the reader sleeps while the PD is quiet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "root/events.h"

namespace ravix::root {

// Any thread may ask. An answer includes every event that the PD had written when it was asked.
class Journal {
 public:
  // Sees each event once, in order, on one thread at a time. It must not call the journal.
  using Listener = std::function<void(const Event&)>;

  // Throws std::system_error.
  explicit Journal(Listener listener = {});
  ~Journal();

  // The file that the PD process gives to install(). It is close-on-exec.
  [[nodiscard]] int fd() const;
  // Call this once the PD process has ended: it delivers the rest, past any half-written event.
  void finish();

  // The events of one type, oldest first. Only the latest few MiB of each type are kept.
  template <typename T>
  [[nodiscard]] std::vector<T> all() const {
    std::vector<T> events;
    for (Event& event : history(kEventKind<T>)) events.push_back(std::get<T>(std::move(event)));
    return events;
  }

  // The texts of the diagnostic log, one to a line.
  [[nodiscard]] std::string log() const;
  [[nodiscard]] std::string console() const;
  // The votes that stand, in the order in which their contexts first voted.
  [[nodiscard]] std::vector<Vote> votes() const;
  // The last name that the PD gave itself; empty if it gave none.
  [[nodiscard]] std::string process_name() const;
  // How many events were lost because the reader fell behind.
  [[nodiscard]] uint64_t dropped() const;

 private:
  [[nodiscard]] std::vector<Event> history(uint32_t kind) const;

  class Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace ravix::root
