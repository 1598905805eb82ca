// Puts an invocation together for a stub, on the stub's own stack.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "idl/argument.h"
#include "idl/method.h"
#include "omn_errors.h"

namespace ravix::idl {

// A primary buffer holds its fields in declaration order, each at a multiple of its alignment (8
// for a 64-bit number on every processor), and is padded with zeros to the largest alignment in it.
// A string or sequence puts its u32 length word where it stands: the bytes of a string with its
// NUL, the elements of a sequence, or the capacity of an output. apps_mem's request_map64 (i32
// heapid, u32 ion_flags, u32 rflags, u64 vin, i64 len, u64* vapps, u64* vzint), for example:
//
//   primary input    0 heapid, 4 ion_flags, 8 rflags, 12 padding, 16 vin, 24 len    32 bytes
//   primary output   0 vapps, 8 vzint                                               16 bytes
//
// The first refusal is kept, so a caller may add all that it has and ask only then.
template <typename Arg>
class Packer {
 public:
  // The storage must suit the method's footprint, and the primary buffers must hold zeros.
  Packer(Arg* args, std::byte* primary_in, std::byte* primary_out)
      : args_(args), primary_{{{primary_in}, {primary_out}}} {}

  bool require(bool condition, int error = OMN_ERR_BADPARM) {
    if (!condition && error_ == OMN_SUCCESS) error_ = error;
    return condition;
  }

  // The place of a primary buffer's next field.
  template <typename T>
  std::byte* field(Section direction) {
    Primary& primary = primary_[direction];
    const size_t offset = aligned(primary.used, kAlignment<T>);
    primary.used = offset + sizeof(T);
    primary.alignment = std::max(primary.alignment, kAlignment<T>);
    return primary.bytes + offset;
  }

  template <typename T>
  void scalar(const T& value) {
    memcpy(field<T>(kInputs), &value, sizeof value);
  }

  // Adds the elements as a buffer, and returns their count.
  template <typename T>
  uint32_t sequence(std::span<T> elements) {
    require(uint64_t{elements.size_bytes()} >> 32 == 0);
    set_buffer(insert(kDirection<T>, counts_[kDirection<T>]), elements.data(),
               elements.size_bytes());
    return static_cast<uint32_t>(elements.size());
  }

  uint32_t string(const char* text) {
    return require(text != nullptr) ? sequence(std::span(text, strlen(text) + 1)) : 0;
  }

  // Adds a list: its count, the buffer of its sizes, and its elements. `element` adds the one at an
  // index and returns its size.
  template <typename Element>
  void list(size_t count, std::array<uint32_t, kMaxBuffers>& sizes, Element element) {
    if (!require(count <= kMaxBuffers, OMN_ERR_UNSUPPORTED)) return;
    scalar(sequence(std::span<const uint32_t>(sizes.data(), count)));
    for (size_t index = 0; index < count; ++index) sizes[index] = element(index);
  }

  // Adds a handle, and returns its index in its section.
  size_t handle(Section section, uint64_t value) {
    handle_of(insert(section, counts_[section])) = value;
    return counts_[section] - 1;
  }

  Arg& at(Section section, size_t index) { return args_[start_of(section) + index]; }

  // Adds the primary buffers, each padded to its own alignment. Returns the first refusal.
  [[nodiscard]] int finish() {
    for (const Section direction : {kInputs, kOutputs}) {
      const Primary& primary = primary_[direction];
      if (primary.used != 0)
        set_buffer(insert(direction, 0), primary.bytes, aligned(primary.used, primary.alignment));
      require(counts_[direction] <= kMaxBuffers, OMN_ERR_UNSUPPORTED);
    }
    return error_;
  }

  [[nodiscard]] uint32_t scalars(uint32_t method) const {
    return REMOTE_SCALARS_MAKEX(method < kExtendedMethod ? method : kExtendedMethod,
                                counts_[kInputs], counts_[kOutputs], counts_[kInputHandles],
                                counts_[kOutputHandles]);
  }

 private:
  struct Primary {
    std::byte* bytes;
    size_t used = 0;
    size_t alignment = 1;
  };

  size_t start_of(Section section) const {
    size_t start = 0;
    for (int before = 0; before < section; ++before) start += counts_[before];
    return start;
  }

  Arg& insert(Section section, size_t index) {
    const size_t position = start_of(section) + index;
    for (size_t to = start_of(kSectionCount); to > position; --to) args_[to] = args_[to - 1];
    ++counts_[section];
    return args_[position] = Arg{};
  }

  Arg* args_;
  std::array<Primary, 2> primary_;
  std::array<size_t, kSectionCount> counts_{};
  int error_ = OMN_SUCCESS;
};

}  // namespace ravix::idl
