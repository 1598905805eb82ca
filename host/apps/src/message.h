// One calling thread's staging memory, and the message that is built in it.
//
//   argument area | working copy | placements | pages of the buffers that are passed by copy
//
// The memory is kept from call to call and stays mapped in the PD, so that a steady stream of calls
// neither allocates nor maps.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "apps/call.h"
#include "shared_memory.h"
#include "transport/channel.h"

namespace ravix::apps {

class Message {
 public:
  explicit Message(SharedMemory& memory) : memory_(memory) {}

  // Stages the arguments, of which there is at least one, and describes them in `mailbox`.
  [[nodiscard]] int build(uint32_t sc, std::span<const Arg> args, transport::Mailbox& mailbox);
  // Opens up what build() made, or a message without arguments if `mailbox` describes none.
  [[nodiscard]] RawMessage raw(transport::Mailbox& mailbox) const;

  // After the PD has answered: copies the outputs back.
  void collect(std::span<Arg> args) const;
  [[nodiscard]] const ArgumentTrailer& trailer() const;

  // Gives the memory up if a single call has made it unreasonably large.
  void trim();

 private:
  // The pages of one non-empty buffer, by the application's addresses.
  struct Piece {
    uint32_t argument;
    uint64_t start;
    uint64_t end;
    Location location;  // in the staging memory if `copied`, once that is known
    bool copied;
    uint64_t copy_offset;
  };

  [[nodiscard]] int find_pieces(std::span<const Arg> buffers);
  [[nodiscard]] uint64_t plan_copies();
  [[nodiscard]] uint32_t count_static_maps() const;
  [[nodiscard]] bool reserve(uint64_t size);
  void describe_buffers(std::span<const Arg> buffers, transport::Placement* placements);
  [[nodiscard]] int describe_handles(std::span<const Arg> args);
  void describe_argument(uint32_t index, RemoteArg64 arg, PageEntry page);
  void write_ranges(std::span<const Arg> buffers);

  [[nodiscard]] std::byte* copy_of(const Piece& piece, const Arg& arg) const;
  [[nodiscard]] bool is_output(uint32_t argument) const {
    return argument >= REMOTE_SCALARS_INBUFS(sc_);
  }
  template <typename T>
  [[nodiscard]] T* at(uint64_t offset) const {
    return reinterpret_cast<T*>(staging_->data + offset);
  }

  SharedMemory& memory_;
  std::shared_ptr<Allocation> staging_;
  std::vector<Piece> pieces_;  // by start, the longer first
  uint32_t sc_ = 0;
  WorkingCopyLayout layout_{0, 0};
  uint32_t working_copy_ = 0;
  uint64_t copies_ = 0;
};

}  // namespace ravix::apps
