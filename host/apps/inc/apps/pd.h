// The application processor's side of Ravix: start a PD, open a module, call it.
//
//   apps::Pd pd;
//   apps::Handle adder = pd.open("adder");
//   uint32_t sum = 0;
//   if (int code = adder.call(kAdd, {numbers}, {sum})) ...
//
// All of it may be used from any thread. Handles, buffers, mappings and queues may outlive
// their PD.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/buffer.h"
#include "apps/call.h"
#include "apps/error.h"
#include "apps/exit_status.h"
#include "apps/queue.h"
#include "apps/service.h"
#include "root/device_config.h"
#include "root/journal.h"
#include "wire/process_attributes.h"

namespace ravix::apps {

// One entry of the process attribute buffer.
struct AttributeEntry {
  AttributeEntry(Attribute attribute, Input bytes)
      : id(attribute), payload(bytes.begin(), bytes.end()) {}

  Attribute id;
  std::vector<std::byte> payload;
};

struct PdOptions {
  std::filesystem::path shell;  // the executable; by default ravix_shell beside this program
  std::string name = "ravix_shell";
  uint32_t mode = 0;                       // the process mode word: see ModeFlag
  std::vector<AttributeEntry> attributes;  // the application's process id is added, unless given
  root::DeviceConfig device;
  // Where modules, and other files with relative names, are looked for. By default that is
  // ZINT_LIBRARY_PATH, or without it the current directory.
  std::vector<std::filesystem::path> library_path;
  uint32_t timeline_records = 0;  // the size of the event timeline; 0 for none
  // An application may lie to its PD: about the capacity in the timeline's header (by default
  // timeline_records), and by naming fewer bytes of the timeline than it shares.
  std::optional<uint32_t> timeline_capacity;
  std::optional<uint32_t> timeline_extent;
  // The header may start this many bytes into the memory that it shares, at any alignment.
  uint32_t timeline_offset = 0;
  bool listen = true;  // serve reverse calls; without, the PD waits for a listener of your own
  uint8_t record_cache_calls = 0;    // in the journal, unless 0; the PD reads the byte as it is
  bool capture_output = false;       // keep its standard output and error, for Pd::output()
  root::Journal::Listener on_event;  // sees the journal's events as they come
};

// A part of the application that works beside a PD, usually on threads of its own. It is destroyed
// after the PD has gone, when none of its calls can block any more.
class Companion {
 public:
  virtual ~Companion() = default;
  // The PD is about to be told to exit.
  virtual void stopping() {}
};

// A PD process, which is stopped when its owner ends.
class Pd {
 public:
  // Returns when the PD serves calls. Throws Error, with the PD's log if it did not come up.
  explicit Pd(const PdOptions& options = {});
  Pd(const Pd&) = delete;
  Pd& operator=(const Pd&) = delete;
  ~Pd();

  // Opens a module by interface name or URI. Throws Error, with the loader's text.
  [[nodiscard]] Handle open(std::string_view uri);
  // A built-in interface, by its fixed handle.
  [[nodiscard]] Endpoint endpoint(uint32_t handle) const { return {connection_, handle}; }
  // Throws Error.
  [[nodiscard]] Buffer allocate(size_t size);
  // One of at most 64 packet queues. Throws Error.
  [[nodiscard]] Queue create_queue(const QueueOptions& options = {});

  // In poll mode a caller spins for up to `timeout` before it sleeps. Zero ends poll mode.
  int set_poll_mode(std::chrono::microseconds timeout);
  // From 1 to 200 us, the PD wakes a caller early, while it still cleans up after the call.
  int set_qos_latency(std::chrono::microseconds latency);

  // What the PD can call in reverse. apps_std and apps_mem are there from the start.
  [[nodiscard]] Services& services();
  // Starts to serve them, in a PD that was started without `listen`. Throws Error.
  void listen();
  // Companions stop, and are destroyed, newest first.
  void attach(std::unique_ptr<Companion> companion);

  // Tells the PD to exit and waits for it; one that has not gone after `patience` is killed.
  ExitStatus stop(std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Kills it, or waits for it to end by itself. Its companions stay until stop().
  ExitStatus kill();
  ExitStatus wait();

  [[nodiscard]] bool running() const;
  [[nodiscard]] pid_t pid() const;

  // These stay readable after the PD has gone.
  [[nodiscard]] const root::Journal& journal() const;  // all that the root PD was told
  [[nodiscard]] std::string log() const;               // the diagnostic log
  [[nodiscard]] std::string output() const;            // see PdOptions::capture_output
  // The memory shared for the timeline, from its start (before timeline_offset); empty without one.
  [[nodiscard]] std::span<std::byte> timeline() const;
  // How much of the application's memory the PD has borrowed and not given back.
  [[nodiscard]] uint64_t lent_bytes() const;
  // The loan that starts at this address of the application's. Throws Error.
  [[nodiscard]] Buffer loan_at(uint64_t address) const;
  // A loan that would take lent_bytes() above `bytes` is refused.
  void limit_lending(uint64_t bytes);

 private:
  struct State;

  std::shared_ptr<Connection> connection_;
  std::unique_ptr<State> state_;
};

}  // namespace ravix::apps
