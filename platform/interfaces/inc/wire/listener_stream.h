// The byte streams in which the buffers of a reverse invocation travel.
//
// To the application: each input as a buffer, then each output's capacity as a word.
// Back to the PD: each output as a buffer of its full capacity.
//
// A word is 32 bits at any position. A buffer is its size as a word, and then, unless it is empty,
// its bytes from the next multiple of 8.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace ravix {

// Where a buffer's bytes start when its size word ends at `position`.
[[nodiscard]] constexpr uint64_t stream_data_position(uint64_t position, uint64_t size) {
  constexpr uint64_t kAlignment = 8;
  return size == 0 ? position : (position + kAlignment - 1) & ~(kAlignment - 1);
}

// Stores the part of a stream that falls into a window, and counts all of it. Padding is skipped.
class StreamWriter {
 public:
  explicit StreamWriter(std::span<std::byte> window = {}, uint32_t window_start = 0)
      : window_(window), window_start_(window_start) {}

  [[nodiscard]] uint64_t length() const { return position_; }

  void word(uint32_t value) {
    store(position_, std::as_bytes(std::span(&value, 1)));
    position_ += sizeof value;
  }

  void buffer(std::span<const std::byte> bytes) {
    store(reserve(static_cast<uint32_t>(bytes.size())), bytes);
  }

  // A buffer whose bytes the caller will fill in. Returns their position.
  uint64_t reserve(uint32_t size) {
    word(size);
    const uint64_t start = stream_data_position(position_, size);
    position_ = start + size;
    return start;
  }

 private:
  void store(uint64_t start, std::span<const std::byte> bytes) {
    const uint64_t from = std::max(start, window_start_);
    const uint64_t to = std::min(start + bytes.size(), window_start_ + window_.size());
    if (from < to) memcpy(&window_[from - window_start_], &bytes[from - start], to - from);
  }

  std::span<std::byte> window_;
  uint64_t window_start_;
  uint64_t position_ = 0;
};

// Gives nothing for what would reach past the stream's end.
class StreamReader {
 public:
  explicit StreamReader(std::span<const std::byte> stream) : stream_(stream) {}

  std::optional<uint32_t> word() {
    uint32_t value;
    const auto bytes = take(position_, sizeof value);
    if (!bytes) return std::nullopt;
    memcpy(&value, bytes->data(), sizeof value);
    return value;
  }

  // The bytes of the buffer whose size was the last word.
  std::optional<std::span<const std::byte>> data(uint32_t size) {
    return take(stream_data_position(position_, size), size);
  }

 private:
  std::optional<std::span<const std::byte>> take(uint64_t start, uint32_t size) {
    if (start + size > stream_.size()) return std::nullopt;
    position_ = start + size;
    return stream_.subspan(start, size);
  }

  std::span<const std::byte> stream_;
  uint64_t position_ = 0;
};

}  // namespace ravix
