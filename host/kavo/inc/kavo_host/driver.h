// The driver's side of driver invocation.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "dsp_ptr.h"

namespace ravix::kavo_host {

// An invocation's argument words, taken in order. Past the last one they read as 0.
class Words {
 public:
  explicit Words(std::span<const uint32_t> words) : words_(words) {}

  [[nodiscard]] std::span<const uint32_t> rest() const { return words_; }

  uint32_t u32() {
    if (words_.empty()) return 0;
    const uint32_t word = words_.front();
    words_ = words_.subspan(1);
    return word;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64() {
    const uint64_t low = u32();
    return low | uint64_t{u32()} << 32;
  }
  template <typename T>
  T* pointer() {
    return dsp_pointer<T>(u32());
  }

 private:
  std::span<const uint32_t> words_;
};

// Invoked on the calling PD thread, from many threads at once, with no lock of Kavo's held.
class Driver {
 public:
  virtual ~Driver() = default;

  // A non-zero result refuses the open.
  virtual int open() { return 0; }
  virtual void close() {}
  virtual int invoke(uint32_t method, Words words) = 0;
};

// Makes a driver available under `name`, in place of any earlier one; nullptr only withdraws the
// name. Open handles keep the driver that they have, and a driver lives as long as the process.
void register_driver(const std::string& name, std::shared_ptr<Driver> driver);

}  // namespace ravix::kavo_host
