// The application processor's part of the chip's RAM, and the books on what the PD has of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "chip/extent_allocator.h"
#include "chip/ram.h"
#include "transport/channel.h"
#include "transport/link.h"

namespace ravix::apps {

inline constexpr uint64_t kPageSize = 4096;

[[nodiscard]] constexpr uint64_t page_floor(uint64_t value) { return value & ~(kPageSize - 1); }
[[nodiscard]] constexpr uint64_t page_ceiling(uint64_t value) {
  return page_floor(value + kPageSize - 1);
}

// Whole pages of shared memory. When its last owner ends they leave the PD and go back to the host.
struct Allocation {
  std::byte* data;
  size_t size;         // as asked for
  chip::Extent pages;  // with the stream id
  int fd;
};

// Where a byte of shared memory lies.
struct Location {
  chip::Extent backing;     // its allocation's pages
  uintptr_t start;          // the application's address of those
  uint32_t static_address;  // the PD's, if it has them as a static map; else 0
};

class SharedMemory : public std::enable_shared_from_this<SharedMemory> {
 public:
  // Throws std::system_error.
  SharedMemory();
  ~SharedMemory();

  // From now on there is a PD that may have mapped the memory.
  void connect(transport::Link link);

  [[nodiscard]] const chip::Ram& ram() const { return ram_; }
  [[nodiscard]] transport::Channel& channel() const;

  // NULL when there is no room.
  [[nodiscard]] std::shared_ptr<Allocation> allocate(size_t size);
  [[nodiscard]] std::shared_ptr<Allocation> find(int fd);
  // Takes every mapping of the allocation out of the PD, as its end would, but keeps its pages.
  void withdraw(const Allocation& allocation);

  // Whether the address is in the chip's RAM at all. It takes no lock.
  [[nodiscard]] bool holds(const void* address) const;
  // None unless one allocation holds the whole range.
  [[nodiscard]] std::optional<Location> locate(const void* address, uint64_t size);

  // The PD has mapped the allocation at `address` for good, or has let that mapping go.
  void static_map_made(int fd, uint32_t address, bool holds_arguments);
  void static_map_removed(int fd, uint32_t address);

  // When the shell drops its record of a descriptor, it leaves the mapping to us. But by the time
  // we hear of it, another user of the descriptor may have had a new one made. So each use is
  // bracketed, and the mappings go only if nobody else was about since `since`; else they wait for
  // the next time.
  using Moment = uint64_t;
  [[nodiscard]] Moment now() const { return now_; }
  void begin_descriptor_use(std::span<const int> fds);
  void end_descriptor_use(std::span<const int> fds, Moment since, std::span<const int> dropped);

 private:
  struct StaticMap {
    uint32_t address;
    bool holds_arguments;
  };
  struct Entry {
    Allocation allocation;
    std::weak_ptr<Allocation> owners;
    std::vector<StaticMap> static_maps;
    int descriptor_users = 0;
    Moment last_descriptor_use = 0;
  };

  void release(const Allocation& allocation);
  void unmap_in_pd_locked(const transport::UnmapRequest& request) const;
  [[nodiscard]] Entry* entry_locked(int fd);

  const chip::Ram ram_;
  std::byte* const base_;  // of one sparse mapping of it all

  std::mutex mutex_;  // guards what follows; a leaf, held across requests on the link
  std::optional<transport::Link> link_;
  chip::ExtentAllocator free_;
  std::map<const std::byte*, Entry> entries_;
  std::map<int, Entry*> descriptors_;
  int last_fd_ = 2;              // as with files, the standard streams' numbers are never given
  std::atomic<Moment> now_ = 0;  // also read without the lock
};

}  // namespace ravix::apps
