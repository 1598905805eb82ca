// A file's bytes, read and written as records with every access checked.
#pragma once

#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/pack.h"

namespace ravix::pack {

class Image {
 public:
  explicit Image(Bytes bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] uint64_t size() const { return bytes_.size(); }
  void resize(uint64_t size) { bytes_.resize(size); }
  [[nodiscard]] Bytes take() && { return std::move(bytes_); }

  [[nodiscard]] std::span<uint8_t> range(uint64_t offset, uint64_t length) {
    if (offset > size() || length > size() - offset)
      throw Error("the file is cut short or damaged");
    return std::span(bytes_).subspan(offset, length);
  }

  template <typename T>
  [[nodiscard]] T read(uint64_t offset) {
    T value;
    std::memcpy(&value, range(offset, sizeof(T)).data(), sizeof(T));
    return value;
  }

  // As many records as `length` bytes hold.
  template <typename T>
  [[nodiscard]] std::vector<T> read_table(uint64_t offset, uint64_t length) {
    std::vector<T> table;
    const uint64_t count = range(offset, length).size() / sizeof(T);
    for (uint64_t index = 0; index < count; ++index)
      table.push_back(read<T>(offset + index * sizeof(T)));
    return table;
  }

  // The text at `offset`, up to its NUL or to `limit` bytes.
  [[nodiscard]] std::string_view text(uint64_t offset, uint64_t limit) {
    const auto* start = reinterpret_cast<const char*>(range(offset, limit).data());
    return {start, strnlen(start, limit)};
  }

  template <typename T>
  void write(uint64_t offset, const T& value) {
    std::memcpy(range(offset, sizeof(T)).data(), &value, sizeof(T));
  }

  // Puts `table` where `room` bytes were, and zeroes what it leaves of them.
  template <typename T>
  void replace(uint64_t offset, uint64_t room, const std::vector<T>& table) {
    if (table.size() * sizeof(T) > room) throw Error("a converted table does not fit its place");
    for (uint8_t& byte : range(offset, room)) byte = 0;
    for (size_t index = 0; index < table.size(); ++index)
      write(offset + index * sizeof(T), table[index]);
  }

 private:
  Bytes bytes_;
};

// `value` as a narrower field of the module format.
template <typename To = uint32_t, typename From>
To narrow(From value, const char* what) {
  if (!std::in_range<To>(value)) throw Error(std::string(what) + " does not fit in 32 bits");
  return static_cast<To>(value);
}

}  // namespace ravix::pack
