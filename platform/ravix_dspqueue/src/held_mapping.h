// A reference that keeps a shared buffer mapped.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "data_cache.h"
#include "ravix_invoke/buffer_ref.h"

namespace ravix::queues {

class HeldMapping {
 public:
  HeldMapping() = default;
  HeldMapping(const HeldMapping&) = delete;
  HeldMapping& operator=(const HeldMapping&) = delete;
  ~HeldMapping() { static_cast<void>(release()); }

  // A reference that was taken stays held, even if the mapping turns out to be empty.
  [[nodiscard]] int hold(int fd) {
    RAVIX_TRY(ravix_buffer_ref(fd, BufferRef::Hold, &address_, &size_, nullptr));
    fd_ = fd;
    held_ = true;
    return address_ != 0 && size_ != 0 ? OMN_SUCCESS : fail(OMN_ERR_MAPFAILED);
  }

  [[nodiscard]] int release() {
    if (held_) RAVIX_TRY(ravix_buffer_ref(fd_, BufferRef::Release, nullptr, nullptr, nullptr));
    held_ = false;
    return OMN_SUCCESS;
  }

  void flush() const { DataCache::maintain(address_, size_, KAVO_CACHE_FLUSH); }

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] uint32_t address() const { return address_; }
  [[nodiscard]] uint32_t size() const { return size_; }
  template <typename T = std::byte>
  [[nodiscard]] T* data() const {
    return dsp_pointer<T>(address_);
  }

 private:
  int fd_ = 0;
  uint32_t address_ = 0;
  uint32_t size_ = 0;
  bool held_ = false;
};

}  // namespace ravix::queues
