#include "keeping_lender.h"

#include <algorithm>

#include "idl/skeleton.h"
#include "interfaces/apps_mem.h"
#include "memory_files.h"
#include "omn_errors.h"
#include "wire/mapping.h"

namespace ravix::test {

int KeepingLender::invoke(uint32_t sc, apps::Arg* args) {
  return idl::dispatch(sc, args, idl::on(apps_mem::kRequestMap64, &KeepingLender::lend, this),
                       idl::on(apps_mem::kRequestUnmap64, &KeepingLender::take_back, this));
}

size_t KeepingLender::held() {
  const std::scoped_lock lock(mutex_);
  return std::ranges::count(loans_, true, &Loan::held);
}

// The buffers stay for the lender's life, so their bytes can be searched without the lock.
size_t KeepingLender::find(std::span<const uint8_t> bytes,
                           const std::function<void(std::span<uint8_t>)>& each) {
  size_t found = 0;
  for (const std::span<uint8_t> loan : loans()) found += find_in(loan, bytes, each);
  return found;
}

void KeepingLender::overwrite_held(uint8_t value) {
  const std::scoped_lock lock(mutex_);
  for (const Loan& loan : loans_) {
    if (loan.held) std::ranges::fill(loan.buffer.as<uint8_t>(), value);
  }
}

std::vector<const apps::Buffer*> KeepingLender::held_buffers() {
  const std::scoped_lock lock(mutex_);
  std::vector<const apps::Buffer*> buffers;
  for (const Loan& loan : loans_) {
    if (loan.held) buffers.push_back(&loan.buffer);
  }
  return buffers;
}

// Only plain pages, which the PD does not register.
int KeepingLender::lend(int32_t, uint32_t, uint32_t flags, uint64_t, int64_t length, uint64_t* ours,
                        uint64_t* theirs) {
  if (!(flags & RAVIX_MAP_ADD_PAGES) || flags & kRequestFdBuffer) return OMN_ERR_UNSUPPORTED;
  apps::Buffer buffer = pd_.allocate(length);
  *ours = reinterpret_cast<uintptr_t>(buffer.data());
  *theirs = buffer.pages().addr;
  const std::scoped_lock lock(mutex_);
  loans_.push_back({std::move(buffer), true});
  return OMN_SUCCESS;
}

int KeepingLender::take_back(uint64_t iova, int64_t) {
  const std::scoped_lock lock(mutex_);
  for (Loan& loan : loans_) {
    if (loan.held && loan.buffer.pages().addr == iova) {
      loan.held = false;
      return OMN_SUCCESS;
    }
  }
  return OMN_ERR_NOMAPPING;
}

std::vector<std::span<uint8_t>> KeepingLender::loans() {
  const std::scoped_lock lock(mutex_);
  std::vector<std::span<uint8_t>> spans;
  for (const Loan& loan : loans_) spans.push_back(loan.buffer.as<uint8_t>());
  return spans;
}

}  // namespace ravix::test
