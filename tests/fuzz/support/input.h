// The parts of an input: a Reader takes them apart as a Writer has put a seed together.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "target.h"

namespace ravix::fuzz {

template <typename T>
ByteView bytes_of(const T& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof(record)};
}

inline ByteView bytes_of_text(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Any input can be read: past its end, records are zeros and byte strings are cut short.
class Reader {
 public:
  explicit Reader(ByteView input) : rest_(input) {}

  [[nodiscard]] bool empty() const { return rest_.empty(); }
  [[nodiscard]] ByteView rest() const { return rest_; }

  ByteView bytes(size_t count) {
    const ByteView taken = rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }

  // Every bit pattern must be a value of T: no bool.
  template <typename T>
  T record() {
    T value{};
    std::ranges::copy(bytes(sizeof(T)), reinterpret_cast<uint8_t*>(&value));
    return value;
  }

  ByteView counted() { return bytes(record<uint16_t>()); }

 private:
  ByteView rest_;
};

class Writer {
 public:
  Writer& bytes(ByteView more) {
    input_.insert(input_.end(), more.begin(), more.end());
    return *this;
  }

  template <typename T>
  Writer& record(const T& value) {
    return bytes(bytes_of(value));
  }

  Writer& counted(ByteView more) { return record<uint16_t>(more.size()).bytes(more); }

  operator Bytes() const { return input_; }

 private:
  Bytes input_;
};

}  // namespace ravix::fuzz
