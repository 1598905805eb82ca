#include "shared_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "wire/iova.h"

namespace ravix::apps {
namespace {

using chip::kAppsMemory;
using transport::kChannelExtent;
using Scope = transport::UnmapRequest::Scope;

std::byte* map_all(const chip::Ram& ram) {
  void* const base = ram.map(kAppsMemory, PROT_READ | PROT_WRITE);
  if (!base) throw std::system_error(errno, std::generic_category(), "cannot map the chip's RAM");
  // A core dump would fill every hole.
  madvise(base, kAppsMemory.size, MADV_DONTDUMP);
  return static_cast<std::byte*>(base);
}

}  // namespace

SharedMemory::SharedMemory()
    : ram_(chip::Ram::create(kAppsMemory, "ravix-ram")),
      base_(map_all(ram_)),
      free_({kAppsMemory.address + kChannelExtent.size, kAppsMemory.size - kChannelExtent.size}) {}

SharedMemory::~SharedMemory() { munmap(base_, kAppsMemory.size); }

void SharedMemory::connect(transport::Link link) {
  const std::scoped_lock lock(mutex_);
  link_ = std::move(link);
}

transport::Channel& SharedMemory::channel() const {
  static_assert(kChannelExtent.address == kAppsMemory.address);
  return *reinterpret_cast<transport::Channel*>(base_);
}

std::shared_ptr<Allocation> SharedMemory::allocate(size_t size) {
  if (size == 0 || size > kAppsMemory.size) return nullptr;
  const std::scoped_lock lock(mutex_);
  const std::optional<uint64_t> physical = free_.allocate(page_ceiling(size), kPageSize);
  if (!physical) return nullptr;

  std::byte* const data = base_ + (*physical - kAppsMemory.address);
  const chip::Extent pages{make_iova(*physical, transport::kStreamId), page_ceiling(size)};
  Entry& entry = entries_[data] = {.allocation = {data, size, pages, ++last_fd_}};
  descriptors_[last_fd_] = &entry;

  std::shared_ptr<Allocation> owner(&entry.allocation,
                                    [self = shared_from_this()](Allocation* ended) mutable {
                                      std::exchange(self, nullptr)->release(*ended);
                                    });
  entry.owners = owner;
  return owner;
}

void SharedMemory::release(const Allocation& allocation) {
  const std::scoped_lock lock(mutex_);
  const auto [data, size, pages, fd] = allocation;
  unmap_in_pd_locked({.scope = Scope::Everything, .extent = pages});
  ram_.discard(pages);
  free_.release({iova_physical(pages.address), pages.size});
  descriptors_.erase(fd);
  entries_.erase(data);
}

void SharedMemory::withdraw(const Allocation& allocation) {
  const std::scoped_lock lock(mutex_);
  unmap_in_pd_locked({.scope = Scope::Everything, .extent = allocation.pages});
  if (Entry* entry = entry_locked(allocation.fd)) entry->static_maps.clear();
}

std::shared_ptr<Allocation> SharedMemory::find(int fd) {
  const std::scoped_lock lock(mutex_);
  const Entry* const entry = entry_locked(fd);
  return entry ? entry->owners.lock() : nullptr;
}

bool SharedMemory::holds(const void* address) const {
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base_) <
         kAppsMemory.size;
}

std::optional<Location> SharedMemory::locate(const void* address, uint64_t size) {
  const auto* const byte = static_cast<const std::byte*>(address);
  const std::scoped_lock lock(mutex_);
  auto holder = entries_.upper_bound(byte);
  if (holder == entries_.begin()) return {};
  const Entry& entry = (--holder)->second;
  const chip::Extent pages = entry.allocation.pages;
  const uint64_t offset = byte - entry.allocation.data;
  if (offset >= pages.size || size > pages.size - offset) return {};

  const auto map = std::ranges::find(entry.static_maps, true, &StaticMap::holds_arguments);
  return Location{pages, reinterpret_cast<uintptr_t>(entry.allocation.data),
                  map != entry.static_maps.end() ? map->address : 0};
}

void SharedMemory::static_map_made(int fd, uint32_t address, bool holds_arguments) {
  const std::scoped_lock lock(mutex_);
  if (Entry* entry = entry_locked(fd)) entry->static_maps.push_back({address, holds_arguments});
}

void SharedMemory::static_map_removed(int fd, uint32_t address) {
  const std::scoped_lock lock(mutex_);
  if (Entry* entry = entry_locked(fd)) {
    std::erase_if(entry->static_maps, [&](const StaticMap& map) { return map.address == address; });
  }
  unmap_in_pd_locked({.scope = Scope::Address, .address = address});
}

void SharedMemory::begin_descriptor_use(std::span<const int> fds) {
  const std::scoped_lock lock(mutex_);
  for (const int fd : fds) {
    if (Entry* entry = entry_locked(fd)) ++entry->descriptor_users;
  }
}

void SharedMemory::end_descriptor_use(std::span<const int> fds, Moment since,
                                      std::span<const int> dropped) {
  const std::scoped_lock lock(mutex_);
  for (const int fd : fds) {
    if (Entry* entry = entry_locked(fd)) --entry->descriptor_users;
  }
  for (const int fd : dropped) {
    const Entry* const entry = entry_locked(fd);
    if (!entry || entry->descriptor_users != 0 || entry->last_descriptor_use > since) continue;
    // A request can spare one mapping only.
    if (entry->static_maps.size() > 1) continue;
    const uint32_t spared = entry->static_maps.empty() ? 0 : entry->static_maps.front().address;
    unmap_in_pd_locked({Scope::Descriptor, spared, entry->allocation.pages});
  }
  ++now_;
  for (const int fd : fds) {
    if (Entry* entry = entry_locked(fd)) entry->last_descriptor_use = now_;
  }
}

void SharedMemory::unmap_in_pd_locked(const transport::UnmapRequest& request) const {
  if (link_) link_->request(request);
}

SharedMemory::Entry* SharedMemory::entry_locked(int fd) {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : found->second;
}

}  // namespace ravix::apps
