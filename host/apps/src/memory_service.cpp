#include "memory_service.h"

#include "idl/skeleton.h"
#include "interfaces/apps_mem.h"
#include "registration.h"
#include "wire/iova.h"

namespace ravix::apps {
namespace {

// How a loan is registered with the PD. Plain pages are not: it maps those by their device address.
std::optional<uint32_t> kind_for(uint32_t flags) {
  if (flags & kRequestFdBuffer) return RAVIX_MAP_FD_DELAYED;
  if (flags & RAVIX_MAP_ADD_PAGES) return std::nullopt;
  return flags;
}

uint64_t address_of(const Allocation& memory) { return reinterpret_cast<uintptr_t>(memory.data); }

}  // namespace

int MemoryService::invoke(uint32_t sc, Arg* args) {
  using idl::on;
  // Memory always goes back whole, so the name is enough.
  const auto give_back = [this](uint64_t name, auto /*length*/) { return take_back(name); };
  return idl::dispatch(sc, args,  //
                       on(apps_mem::kRequestMap, &MemoryService::request_map, this),
                       on(apps_mem::kRequestUnmap, give_back),
                       on(apps_mem::kRequestMap64, &MemoryService::request_map64, this),
                       on(apps_mem::kRequestUnmap64, give_back),
                       on(apps_mem::kShareMap, &MemoryService::share_map, this),
                       on(apps_mem::kShareUnmap, give_back),
                       on(apps_mem::kDmaHandleMap, &MemoryService::dma_handle_map, this),
                       on(apps_mem::kDmaHandleUnmap, &MemoryService::dma_handle_unmap, this));
}

uint64_t MemoryService::lent_bytes() const {
  const std::scoped_lock lock(mutex_);
  return lent_;
}

void MemoryService::limit(uint64_t bytes) {
  const std::scoped_lock lock(mutex_);
  limit_ = bytes;
}

std::shared_ptr<Allocation> MemoryService::granted_at(uint64_t address) const {
  const std::scoped_lock lock(mutex_);
  for (const auto& [name, grant] : grants_) {
    if (address_of(*grant.memory) == address) return grant.memory;
  }
  return nullptr;
}

int MemoryService::request_map(int32_t, uint32_t, uint32_t flags, uint32_t, int32_t length,
                               uint32_t* ours, uint32_t* theirs) {
  const Allocation* lent = nullptr;
  uint64_t name = 0;
  if (const int error = lend(flags, length, lent, name)) return error;
  if (name > UINT32_MAX) {
    take_back(name);
    return OMN_ERR_BADADDRESS;
  }
  // The application's own address would not fit.
  *ours = iova_physical(lent->pages.address);
  *theirs = name;
  return OMN_SUCCESS;
}

int MemoryService::request_map64(int32_t, uint32_t, uint32_t flags, uint64_t, int64_t length,
                                 uint64_t* ours, uint64_t* theirs) {
  const Allocation* lent = nullptr;
  if (const int error = lend(flags, length, lent, *theirs)) return error;
  *ours = address_of(*lent);
  return OMN_SUCCESS;
}

int MemoryService::share_map(int32_t fd, int32_t size, uint64_t* ours, uint64_t* theirs) {
  const auto buffer = connection_->memory().find(fd);
  if (!buffer) return OMN_ERR_BADFD;
  if (size <= 0 || static_cast<uint64_t>(size) > buffer->pages.size) return OMN_ERR_BADSIZE;
  *ours = address_of(*buffer);
  return grant({.memory = buffer, .kind = RAVIX_MAP_STATIC}, false, *theirs);
}

// The PD may drop a placeholder without a word, so nothing is kept for one.
int MemoryService::dma_handle_map(int32_t fd, int32_t, int32_t) {
  const auto buffer = connection_->memory().find(fd);
  uint64_t no_address = 0;
  return buffer ? register_memory(*connection_, *buffer, RAVIX_MAP_FD_DELAYED, no_address)
                : OMN_ERR_BADFD;
}

int MemoryService::dma_handle_unmap(int32_t fd, int32_t) {
  const auto buffer = connection_->memory().find(fd);
  return buffer ? unregister_memory(*connection_, *buffer, RAVIX_MAP_FD_DELAYED, 0) : OMN_ERR_BADFD;
}

int MemoryService::lend(uint32_t flags, int64_t length, const Allocation*& lent, uint64_t& name) {
  if (length <= 0) return OMN_ERR_BADSIZE;
  const uint64_t size = page_ceiling(length);
  if (!charge(size)) return OMN_ERR_NOMEMORY;

  const auto memory = connection_->memory().allocate(size);
  lent = memory.get();
  const int error = memory ? grant({.memory = memory, .kind = kind_for(flags), .lent = true},
                                   flags & kRequestFdBuffer, name)
                           : OMN_ERR_NOMEMORY;
  if (error) refund(size);
  return error;
}

bool MemoryService::charge(uint64_t bytes) {
  const std::scoped_lock lock(mutex_);
  if (bytes > limit_ || lent_ > limit_ - bytes) return false;
  lent_ += bytes;
  return true;
}

void MemoryService::refund(uint64_t bytes) {
  const std::scoped_lock lock(mutex_);
  lent_ -= bytes;
}

int MemoryService::grant(Grant grant, bool named_by_descriptor, uint64_t& name) {
  const Allocation& memory = *grant.memory;
  if (grant.kind) {
    if (const int error = register_memory(*connection_, memory, *grant.kind, grant.address)) {
      return error;
    }
  }
  name = named_by_descriptor ? memory.fd : grant.address ? grant.address : memory.pages.address;
  const std::scoped_lock lock(mutex_);
  grants_.emplace(name, std::move(grant));
  return OMN_SUCCESS;
}

int MemoryService::take_back(uint64_t name) {
  std::unique_lock lock(mutex_);
  auto node = grants_.extract(name);
  lock.unlock();
  if (!node) return OMN_ERR_NOMAPPING;

  Grant& grant = node.mapped();
  if (grant.kind) {
    if (const int error =
            unregister_memory(*connection_, *grant.memory, *grant.kind, grant.address)) {
      lock.lock();
      grants_.insert(std::move(node));
      return error;
    }
  }
  const uint64_t size = grant.memory->pages.size;
  grant.memory.reset();
  if (grant.lent) refund(size);
  return OMN_SUCCESS;
}

}  // namespace ravix::apps
