// One entry of an argument array, in the form that each processor gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "dsp_ptr.h"
#include "remote.h"

namespace ravix::idl {

// The four runs of an argument array, in their order.
enum Section { kInputs, kOutputs, kInputHandles, kOutputHandles, kSectionCount };

// A buffer of constant elements travels towards the server.
template <typename T>
inline constexpr Section kDirection = std::is_const_v<T> ? kInputs : kOutputs;

// The PD's form.
inline std::span<std::byte> buffer_of(const remote_arg& arg) {
  return {dsp_pointer<std::byte>(arg.buf.pv), arg.buf.len};
}
inline void set_buffer(remote_arg& arg, const void* data, size_t size) {
  arg.buf = {dsp_address(data), static_cast<uint32_t>(size)};
}
inline uint64_t& handle_of(remote_arg& arg) { return arg.h64; }

// The application processor's form: `size` bytes at `data`, or `handle`.
struct NativeArg {
  const void* data;
  uint64_t size;
  uint64_t handle;
};

inline std::span<std::byte> buffer_of(const NativeArg& arg) {
  return {static_cast<std::byte*>(const_cast<void*>(arg.data)), static_cast<size_t>(arg.size)};
}
inline void set_buffer(NativeArg& arg, const void* data, size_t size) { arg = {data, size}; }
inline uint64_t& handle_of(NativeArg& arg) { return arg.handle; }

}  // namespace ravix::idl
