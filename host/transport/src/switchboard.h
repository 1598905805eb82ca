// Which PD thread gets which call: the pairing of threads with mailboxes, and the lobby.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "delivery.h"
#include "transport/channel.h"

namespace ravix::transport {

// A PD thread that serves calls.
struct Server {
  uint32_t kernel_id = 0;
  uint32_t tid = 0;            // of its caller
  Mailbox* mailbox = nullptr;  // its caller's
  bool serves_lobby = false;
  std::atomic<bool> leaving = false;

  // Only the thread itself touches these.
  Mailbox* held = nullptr;  // the call that it has taken and not answered
  invoke_msg header{};      // of that call, as the driver hands it on
  Delivery delivery;

  // Answers the call that it holds, if it holds one.
  void answer(int result, Completion completion);
};

// The methods without a kernel id act on the calling thread's own Server. Taking and answering a
// paired thread's call takes no lock.
//
// The application may write its mailboxes at any moment. A call's header is read from its mailbox
// once, when a thread takes the call, and from then on only that copy counts. In the copy the
// caller's process id is the driver's: on a device no application writes it, and 0 is the
// kernel's own.
class Switchboard {
 public:
  Switchboard(Channel& channel, uint32_t caller_pid) : channel_(channel), caller_pid_(caller_pid) {}

  // The calling thread's Server, if it has registered as `kernel_id`.
  [[nodiscard]] static Server* own_server(uint32_t kernel_id);
  [[nodiscard]] static Server* own_server();

  // Makes the calling thread the lobby's, and lets calls in.
  void open(uint32_t kernel_id);
  // Pairs the calling thread with the caller whose call is parked. It then holds that call.
  void pair(uint32_t kernel_id, uint32_t tid);
  void deregister(uint32_t kernel_id);

  // Waits until the server holds a call; false when it is to leave instead.
  [[nodiscard]] bool take_call(Server& server);
  void park(Server& server);
  // Only a call that the shell has seen can be meant, so a repetition never hits the next one.
  void fail_caller(uint32_t tid, int error);
  [[nodiscard]] bool wake_caller(uint32_t kernel_id);

  // Also for a thread that has not registered yet.
  void dismiss(uint32_t kernel_id);
  void dismiss_all();
  // Fails every call that no thread holds, now and from now on.
  void close();
  void dismiss_lobby();

  // The channel tells the application; the driver goes by its own word.
  [[nodiscard]] bool is_open() const { return state_.load() == PdState::Serving; }
  [[nodiscard]] bool has_closed() const { return state_.load() == PdState::Exiting; }

 private:
  struct Parked {
    Mailbox* mailbox;
    invoke_msg header;
  };

  [[nodiscard]] invoke_msg admit(const Mailbox& mailbox) const;
  void set_state(PdState state);
  Server& enrol_locked(uint32_t kernel_id);
  void dismiss_locked(Server& server);
  void unpair_locked(Server& server);
  [[nodiscard]] std::optional<Parked> unpark_locked(uint32_t tid);
  [[nodiscard]] Mailbox* take_from_lobby();
  [[nodiscard]] std::span<Mailbox> used_mailboxes() const;

  Channel& channel_;
  const uint32_t caller_pid_;
  std::atomic<PdState> state_ = PdState::Starting;
  size_t lobby_cursor_ = 0;  // the lobby thread's own

  std::mutex mutex_;                    // guards what follows; a leaf
  std::map<uint32_t, Server> servers_;  // by kernel id
  std::map<Mailbox*, Server*> partners_;
  std::multimap<uint32_t, Parked> parked_;  // by tid word
};

}  // namespace ravix::transport
