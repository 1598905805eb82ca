/*
 * Moves calls between mailboxes and PD threads by stepping each mailbox's stage. The lobby thread
 * takes a call and may park it under its caller's tid; a new thread then pairs with that caller,
 * picks the parked call up and takes later ones straight from the mailbox. A taken call stays in
 * the server's `held` until it is answered or parked. The mutex guards the maps, while stage
 * changes decide who gets a waiting call.
 */
#include "switchboard.h"

#include <algorithm>
#include <utility>

#include "omn_errors.h"
#include "transport/ordering.h"

namespace ravix::transport {
namespace {

// Points into `servers_`, whose map nodes do not move; it must be cleared before its entry is
// erased.
thread_local Server* this_server = nullptr;

// The result must be in place before the stage says Answered, and the stage before the bell wakes
// the caller.
void complete(Mailbox& mailbox, int result, Completion completion) {
  mailbox.result = result;
  mailbox.completion = completion;
  before_sending();
  mailbox.stage.store(Stage::Answered);
  mailbox.reply.ring();
}

void refuse(Mailbox& mailbox, int error) {
  after_receiving();
  complete(mailbox, error, Completion::Refused);
}

}  // namespace

// The call lets go of its mappings before the application can learn that it has ended, and take
// the memory back.
void Server::answer(int result, Completion completion) {
  delivery.end_uses();
  if (held) complete(*std::exchange(held, nullptr), result, completion);
}

Server* Switchboard::own_server() { return this_server; }

Server* Switchboard::own_server(uint32_t kernel_id) {
  return this_server && this_server->kernel_id == kernel_id ? this_server : nullptr;
}

void Switchboard::open(uint32_t kernel_id) {
  const std::scoped_lock lock(mutex_);
  enrol_locked(kernel_id).serves_lobby = true;
  set_state(PdState::Serving);
}

// The parked call goes back to Taken and becomes the one held, so the first take_call returns it
// without waiting.
void Switchboard::pair(uint32_t kernel_id, uint32_t tid) {
  const std::scoped_lock lock(mutex_);
  Server& server = enrol_locked(kernel_id);
  server.tid = tid;
  const std::optional<Parked> parked = unpark_locked(tid);
  if (!parked) {
    // The call was failed while its thread was being made.
    server.leaving = true;
    return;
  }
  server.mailbox = server.held = parked->mailbox;
  server.header = parked->header;
  Server* const previous = std::exchange(partners_[server.mailbox], &server);
  // The thread that served this mailbox before is sent away. When it deregisters, unpair_locked
  // finds the new partner in the map and leaves the pairing alone.
  if (previous) dismiss_locked(*previous);
  server.mailbox->partner.store(tid);
}

// A call that is still held is answered as exiting, so its caller is not left waiting.
void Switchboard::deregister(uint32_t kernel_id) {
  const std::scoped_lock lock(mutex_);
  const auto found = servers_.find(kernel_id);
  if (found == servers_.end()) return;
  Server& server = found->second;
  if (this_server == &server) this_server = nullptr;
  unpair_locked(server);
  server.answer(OMN_ERR_EXITING, Completion::Refused);
  servers_.erase(found);
}

bool Switchboard::take_call(Server& server) {
  if (server.leaving) return false;
  // A call already held comes back again, either fresh from pairing or because the last buffer was
  // too small for it.
  if (server.held) return true;

  if (server.serves_lobby) {
    channel_.lobby.wait([&] { return server.leaving || (server.held = take_from_lobby()); });
  } else {
    Mailbox& mailbox = *server.mailbox;
    mailbox.request.wait([&] {
      if (server.leaving) return true;
      // The stage change settles the race with close(), which tries the same step: just one of
      // them gets the call.
      if (mailbox.advance(Stage::ForPartner, Stage::Taken)) server.held = &mailbox;
      return server.held != nullptr;
    });
  }
  after_receiving();
  if (!server.held) return false;
  server.header = admit(*server.held);
  return true;
}

void Switchboard::park(Server& server) {
  const std::scoped_lock lock(mutex_);
  // Checked under the lock that close() holds while it empties `parked_`, so no call can be parked
  // after that and be forgotten.
  if (!is_open()) return server.answer(OMN_ERR_EXITING, Completion::Refused);
  if (Mailbox* mailbox = std::exchange(server.held, nullptr)) {
    mailbox->stage.store(Stage::Parked);
    parked_.emplace(server.header.tid, Parked{mailbox, server.header});
  }
}

void Switchboard::fail_caller(uint32_t tid, int error) {
  if (this_server && this_server->held && this_server->header.tid == tid) {
    return this_server->answer(error, Completion::Refused);
  }
  // A paired thread speaks only of its own calls; one that is parked came after it was replaced.
  if (this_server && this_server->mailbox && this_server->tid == tid) return;

  const std::scoped_lock lock(mutex_);
  if (const std::optional<Parked> parked = unpark_locked(tid)) refuse(*parked->mailbox, error);
}

// Rings the reply bell but leaves the stage alone: the call is still unanswered.
bool Switchboard::wake_caller(uint32_t kernel_id) {
  const std::scoped_lock lock(mutex_);
  const auto found = servers_.find(kernel_id);
  if (found == servers_.end() || !found->second.mailbox) return false;
  found->second.mailbox->reply.ring();
  return true;
}

void Switchboard::dismiss(uint32_t kernel_id) {
  const std::scoped_lock lock(mutex_);
  // Indexing creates the entry of a thread that has not registered yet. Enrolment later finds that
  // entry with `leaving` set, and the thread's first take_call returns false.
  dismiss_locked(servers_[kernel_id]);
}

void Switchboard::dismiss_all() {
  const std::scoped_lock lock(mutex_);
  for (auto& [kernel_id, server] : servers_) dismiss_locked(server);
}

void Switchboard::dismiss_lobby() {
  const std::scoped_lock lock(mutex_);
  for (auto& [kernel_id, server] : servers_) {
    if (server.serves_lobby) dismiss_locked(server);
  }
}

void Switchboard::close() {
  const std::scoped_lock lock(mutex_);
  set_state(PdState::Exiting);
  // Calls already taken are passed over here; the threads that hold them still answer them.
  for (Mailbox& mailbox : used_mailboxes()) {
    if (mailbox.advance(Stage::ForPartner, Stage::Taken) ||
        mailbox.advance(Stage::ForLobby, Stage::Taken)) {
      refuse(mailbox, OMN_ERR_EXITING);
    }
  }
  for (const auto& [tid, parked] : std::exchange(parked_, {})) {
    refuse(*parked.mailbox, OMN_ERR_EXITING);
  }
}

invoke_msg Switchboard::admit(const Mailbox& mailbox) const {
  invoke_msg header = mailbox.header;
  header.pid = caller_pid_;
  return header;
}

// The driver's own state changes first, so by the time the application hears of it the driver
// already acts on it.
void Switchboard::set_state(PdState state) {
  state_.store(state);
  before_sending();
  channel_.state.store(state);
  channel_.state_changed.ring();
}

Server& Switchboard::enrol_locked(uint32_t kernel_id) {
  this_server = &servers_[kernel_id];
  this_server->kernel_id = kernel_id;
  return *this_server;
}

void Switchboard::dismiss_locked(Server& server) {
  // Set before the bells ring, or a woken thread could find no reason to go and sleep on.
  server.leaving = true;
  if (server.serves_lobby) channel_.lobby.ring();
  if (server.mailbox) server.mailbox->request.ring();
}

void Switchboard::unpair_locked(Server& server) {
  const auto partner = partners_.find(server.mailbox);
  // The lobby's server has no mailbox and is never in the map, so it returns here too.
  if (partner == partners_.end() || partner->second != &server) return;
  partners_.erase(partner);
  server.mailbox->partner.store(0);
  channel_.redirect_to_lobby(*server.mailbox);
}

std::optional<Switchboard::Parked> Switchboard::unpark_locked(uint32_t tid) {
  // Several calls may be parked under one tid; this takes the one parked first.
  const auto node = parked_.extract(tid);
  if (!node) return std::nullopt;
  node.mapped().mailbox->stage.store(Stage::Taken);
  return node.mapped();
}

// Goes round the mailboxes, so that a busy caller cannot starve the others.
Mailbox* Switchboard::take_from_lobby() {
  const std::span<Mailbox> mailboxes = used_mailboxes();
  for (size_t looked = 0; looked < mailboxes.size(); ++looked) {
    // Starts after the last mailbox looked at: with three mailboxes and the cursor at 2, the order
    // is 0, 1, 2.
    if (++lobby_cursor_ >= mailboxes.size()) lobby_cursor_ = 0;
    Mailbox& mailbox = mailboxes[lobby_cursor_];
    if (mailbox.advance(Stage::ForLobby, Stage::Taken)) return &mailbox;
  }
  return nullptr;
}

std::span<Mailbox> Switchboard::used_mailboxes() const {
  // Clamped to the array's capacity, so the span stays inside it whatever count the channel holds.
  return {channel_.mailboxes.data(), std::min(channel_.mailboxes_used.load(), kMailboxCount)};
}

}  // namespace ravix::transport
