// The socket between the two processes. Its end tells the PD that the application has died, and it
// carries the application's requests to take memory out of the PD's address space.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "chip/ram.h"
#include "chip/unique_fd.h"

namespace ravix::transport {

struct UnmapRequest {
  enum class Scope : uint32_t {
    Address,     // the mapping at `address`
    Descriptor,  // the mappings of `extent` that the shell made, but for the one at `address`
    Everything,  // every mapping of `extent`
  };

  Scope scope;
  uint32_t address = 0;
  chip::Extent extent;
};

// One end of the socket. It takes no lock.
class Link {
 public:
  // Throws std::system_error.
  static std::pair<Link, Link> create();
  explicit Link(chip::UniqueFd socket) : socket_(std::move(socket)) {}

  [[nodiscard]] int fd() const { return socket_.get(); }
  // The process at the other end, as the host's kernel knows it. Throws std::system_error.
  [[nodiscard]] uint32_t peer_pid() const;

  // The application's end: returns when the PD has done it, or has gone.
  void request(const UnmapRequest& request) const;

  // The PD's end: the next request, or none when the application has gone.
  [[nodiscard]] std::optional<UnmapRequest> receive() const;
  void confirm() const;

 private:
  chip::UniqueFd socket_;
};

}  // namespace ravix::transport
