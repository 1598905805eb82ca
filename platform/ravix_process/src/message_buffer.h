// The buffer that the driver fills with the argument data of a thread's messages.
#pragma once

#include <cstdint>

namespace ravix {

class MessageBuffer {
 public:
  enum class Kind {
    // For the threads that must never wait for borrowed memory, because borrowing needs them.
    Fixed,
    Growable,
  };

  MessageBuffer() = default;
  ~MessageBuffer() { release(); }
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  [[nodiscard]] int allocate(Kind kind);
  // OMN_ERR_BUFFERTOOSMALL for a fixed buffer. After a failure the buffer is as it was.
  [[nodiscard]] int grow(uint32_t size);
  void clear();
  void release();

  [[nodiscard]] void* data() const { return data_; }
  [[nodiscard]] uint32_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  uint32_t size_ = 0;
  Kind kind_ = Kind::Fixed;
};

}  // namespace ravix
