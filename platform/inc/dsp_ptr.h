// DSP addresses: 32 bits wide, whatever the width of a pointer.
//
// Records that cross a boundary (driver words, the wire, shared memory, heap headers) hold their
// addresses as dsp_ptr. All other code uses ordinary pointers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus

#include <cstddef>
#include <type_traits>

namespace ravix {

[[nodiscard]] inline bool is_dsp_address(const volatile void* pointer) {
  const auto address = reinterpret_cast<uintptr_t>(pointer);
  return address == static_cast<uint32_t>(address);
}

// The one place where a pointer is narrowed. Everything that the PD can name fits, so one that does
// not is a bug in the caller.
template <typename T>
[[nodiscard]] inline uint32_t dsp_address(T* pointer) {
  const auto address = reinterpret_cast<uintptr_t>(pointer);
  if (address != static_cast<uint32_t>(address)) [[unlikely]]
    __builtin_trap();
  return static_cast<uint32_t>(address);
}

// For an address that is only recorded, such as a caller or a faulting instruction.
[[nodiscard]] inline uint32_t dsp_address_or_zero(const volatile void* pointer) {
  return is_dsp_address(pointer) ? dsp_address(pointer) : 0;
}

template <typename T = void>
[[nodiscard]] inline T* dsp_pointer(uint32_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// A pointer stored in four bytes. It is trivial, so it starts uninitialised like a plain pointer.
template <typename T>
class dsp_ptr {
 public:
  dsp_ptr() = default;
  constexpr dsp_ptr(std::nullptr_t) : address_(0) {}
  dsp_ptr(T* pointer) : address_(dsp_address(pointer)) {}

  [[nodiscard]] static constexpr dsp_ptr from_address(uint32_t address) {
    dsp_ptr result(nullptr);
    result.address_ = address;
    return result;
  }

  [[nodiscard]] constexpr uint32_t address() const { return address_; }
  [[nodiscard]] T* get() const { return dsp_pointer<T>(address_); }
  operator T*() const { return get(); }
  T* operator->() const { return get(); }

 private:
  uint32_t address_;
};
static_assert(sizeof(dsp_ptr<void>) == 4 && std::is_trivial_v<dsp_ptr<void>>);

}  // namespace ravix

#endif  // __cplusplus
