// The apps_mem service: memory that the PD borrows, and buffers that it asks to be told of.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "apps/service.h"
#include "connection.h"

namespace ravix::apps {

class MemoryService : public Service {
 public:
  explicit MemoryService(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  int invoke(uint32_t sc, Arg* args) override;

  // In whole pages.
  [[nodiscard]] uint64_t lent_bytes() const;
  void limit(uint64_t bytes);
  // What the PD holds at this address of the application's, or NULL.
  [[nodiscard]] std::shared_ptr<Allocation> granted_at(uint64_t address) const;

 private:
  // Memory that the PD holds, by the name under which it will give it back: a device address, a
  // descriptor or an address of its own. These cannot collide.
  struct Grant {
    std::shared_ptr<Allocation> memory;
    std::optional<uint32_t> kind;  // if the PD has a record of it
    uint64_t address = 0;          // what the PD answered then
    bool lent = false;             // else it is one of the application's own buffers
  };

  int request_map(int32_t heap, uint32_t allocation_flags, uint32_t flags, uint32_t wanted,
                  int32_t length, uint32_t* ours, uint32_t* theirs);
  int request_map64(int32_t heap, uint32_t allocation_flags, uint32_t flags, uint64_t wanted,
                    int64_t length, uint64_t* ours, uint64_t* theirs);
  int share_map(int32_t fd, int32_t size, uint64_t* ours, uint64_t* theirs);
  int dma_handle_map(int32_t fd, int32_t offset, int32_t size);
  int dma_handle_unmap(int32_t fd, int32_t size);

  int lend(uint32_t flags, int64_t length, const Allocation*& lent, uint64_t& name);
  [[nodiscard]] bool charge(uint64_t bytes);
  void refund(uint64_t bytes);
  int grant(Grant grant, bool named_by_descriptor, uint64_t& name);
  int take_back(uint64_t name);

  const std::shared_ptr<Connection> connection_;

  mutable std::mutex mutex_;  // guards what follows; a leaf, never held across a call
  std::map<uint64_t, Grant> grants_;
  uint64_t lent_ = 0;
  uint64_t limit_ = UINT64_MAX;
};

}  // namespace ravix::apps
