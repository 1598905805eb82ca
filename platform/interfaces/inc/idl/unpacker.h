// Takes an invocation apart for a skeleton, trusting nothing in it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "idl/argument.h"
#include "idl/method.h"
#include "omn_errors.h"

namespace ravix::idl {

// Whatever is missing or malformed reads as empty and spoils the verdict, so a caller may take all
// that it expects and ask only then.
//
// The caller may still be writing its buffers while the call is served. Numbers are read once, into
// the server's own values; a text is copied once and checked in the copy, which lives as long as
// the unpacker, so that what the server is given is what was checked.
template <typename Arg>
class Unpacker {
 public:
  Unpacker(uint32_t sc, Arg* args, bool primary_in, bool primary_out) {
    const uint32_t counts[] = {REMOTE_SCALARS_INBUFS(sc), REMOTE_SCALARS_OUTBUFS(sc),
                               REMOTE_SCALARS_INHANDLES(sc), REMOTE_SCALARS_OUTHANDLES(sc)};
    for (int section = 0; section < kSectionCount; ++section) {
      left_[section] = {args, counts[section]};
      args += counts[section];
    }
    if (primary_in) primary_[kInputs].bytes = buffer_of(take(kInputs));
    if (primary_out) primary_[kOutputs].bytes = buffer_of(take(kOutputs));
  }
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  ~Unpacker() {
    while (copies_) free(std::exchange(copies_, copies_->next));
  }

  // Whether the invocation held what was taken, and no other argument.
  [[nodiscard]] bool matched() const {
    for (const std::span<Arg>& section : left_) {
      if (!section.empty()) return false;
    }
    return sound_;
  }

  // What a call that did not match is answered.
  [[nodiscard]] int refusal() const {
    return short_of_memory_ ? OMN_ERR_NOMEMORY : OMN_ERR_BADPARM;
  }

  bool require(bool condition) { return sound_ = sound_ && condition; }
  void ignore_rest(Section section) { left_[section] = {}; }

  Arg& take(Section section) {
    if (!require(!left_[section].empty())) return missing_;
    Arg& arg = left_[section].front();
    left_[section] = left_[section].subspan(1);
    return arg;
  }

  // The place of a primary buffer's next field. The buffer itself may lie at any address.
  template <typename T>
  std::byte* field(Section direction) {
    Primary& primary = primary_[direction];
    const size_t offset = aligned(primary.used, kAlignment<T>);
    primary.used = offset + sizeof(T);
    return require(primary.used <= primary.bytes.size()) ? &primary.bytes[offset] : nullptr;
  }

  template <typename T>
  T scalar() {
    T value{};
    if (const std::byte* place = field<T>(kInputs)) memcpy(&value, place, sizeof value);
    return value;
  }

  // The next buffer as `count` elements, used in place and therefore aligned for them.
  template <typename T>
  std::span<T> sequence(uint32_t count) {
    const std::span<std::byte> bytes = buffer_of(take(kDirection<T>));
    const bool in_line = reinterpret_cast<uintptr_t>(bytes.data()) % alignof(T) == 0;
    if (!require(count <= bytes.size() / sizeof(T) && (in_line || count == 0))) return {};
    return {in_line ? reinterpret_cast<T*>(bytes.data()) : nullptr, count};
  }

  const char* string(uint32_t size) {
    const std::span<const char> text = sequence<const char>(size);
    if (!require(!text.empty())) return "";
    char* const copy = keep(text.size());
    if (!copy) return "";
    memcpy(copy, text.data(), text.size());
    return require(copy[text.size() - 1] == '\0') ? copy : "";
  }

  // Reads the sizes of a list's elements and gives `element` each index and size. Returns `count`,
  // or 0 for a list that cannot be there.
  template <typename Element>
  size_t list(uint32_t count, Element element) {
    const std::span<const std::byte> sizes = buffer_of(take(kInputs));
    if (!require(count <= kMaxBuffers && count <= sizes.size() / sizeof(uint32_t))) return 0;
    for (size_t index = 0; index < count; ++index) {
      uint32_t size;
      memcpy(&size, &sizes[index * sizeof size], sizeof size);
      element(index, size);
    }
    return count;
  }

 private:
  struct Primary {
    std::span<std::byte> bytes;
    size_t used = 0;
  };

  std::array<std::span<Arg>, kSectionCount> left_;
  // The texts of most calls fit in the unpacker; a longer one has a block of the server's heap.
  static constexpr size_t kTextRoom = 256;
  struct Copy {
    Copy* next;
  };

  char* keep(size_t size) {
    if (size <= kTextRoom - text_used_)
      return &texts_[std::exchange(text_used_, text_used_ + size)];
    void* const block = size <= SIZE_MAX - sizeof(Copy) ? malloc(sizeof(Copy) + size) : nullptr;
    if (!block) {
      short_of_memory_ = true;
      require(false);
      return nullptr;
    }
    copies_ = new (block) Copy{copies_};
    return reinterpret_cast<char*>(copies_ + 1);
  }

  std::array<Primary, 2> primary_;
  Arg missing_{};
  bool sound_ = true;
  bool short_of_memory_ = false;
  std::array<char, kTextRoom> texts_;
  size_t text_used_ = 0;
  Copy* copies_ = nullptr;
};

}  // namespace ravix::idl
