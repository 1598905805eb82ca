/*
 * Carries unmap requests and their one-byte confirmations over a socket pair. One side sends a
 * request and blocks for the confirmation; the other receives, does the work and confirms.
 */
#include "transport/link.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "transport/ordering.h"

namespace ravix::transport {
namespace {

using Confirmation = uint8_t;

template <typename Record>
bool send_record(int socket, const Record& record) {
  before_sending();
  // Without MSG_NOSIGNAL, a closed peer would raise SIGPIPE instead of making the send fail.
  return TEMP_FAILURE_RETRY(send(socket, &record, sizeof(record), MSG_NOSIGNAL)) == sizeof(record);
}

template <typename Record>
std::optional<Record> receive_record(int socket) {
  Record record;
  // A closed peer reads as 0 bytes, so it yields no record, just like an error or a record of
  // another size.
  if (TEMP_FAILURE_RETRY(recv(socket, &record, sizeof(record), 0)) != sizeof(record)) return {};
  after_receiving();
  return record;
}

}  // namespace

std::pair<Link, Link> Link::create() {
  int ends[2];
  // SOCK_SEQPACKET keeps record boundaries, so one recv never joins two records.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create the link to the PD");
  }
  return {Link(chip::UniqueFd(ends[0])), Link(chip::UniqueFd(ends[1]))};
}

// Also returns, unconfirmed, when the peer is gone.
void Link::request(const UnmapRequest& request) const {
  if (send_record(fd(), request)) receive_record<Confirmation>(fd());
}

uint32_t Link::peer_pid() const {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (getsockopt(fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) {
    throw std::system_error(errno, std::generic_category(), "cannot tell who is at the link's end");
  }
  return static_cast<uint32_t>(peer.pid);
}

std::optional<UnmapRequest> Link::receive() const { return receive_record<UnmapRequest>(fd()); }

void Link::confirm() const { send_record(fd(), Confirmation{}); }

}  // namespace ravix::transport
