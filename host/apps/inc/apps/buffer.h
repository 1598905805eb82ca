// Memory that the application shares with a PD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "apps/call.h"
#include "wire/mapping.h"

namespace ravix::apps {

struct Allocation;

// Page-aligned shared memory, zeroed at first. Any part of it can be an argument without being
// copied. It leaves the PD's address space when the Buffer and its Mappings have ended.
class Buffer {
 public:
  Buffer() = default;
  Buffer(std::shared_ptr<Connection> connection, std::shared_ptr<Allocation> allocation)
      : connection_(std::move(connection)), allocation_(std::move(allocation)) {}
  Buffer(Buffer&&) noexcept = default;
  Buffer& operator=(Buffer&&) noexcept = default;

  [[nodiscard]] std::byte* data() const;
  [[nodiscard]] size_t size() const;
  [[nodiscard]] std::byte* begin() const { return data(); }
  [[nodiscard]] std::byte* end() const { return data() + size(); }

  template <typename T = std::byte>
  [[nodiscard]] std::span<T> as() const {
    return {reinterpret_cast<T*>(data()), size() / sizeof(T)};
  }

  // The descriptor by which the PD knows it: positive, and never reused.
  [[nodiscard]] int fd() const;
  // Its device address and its size in whole pages.
  [[nodiscard]] PageEntry pages() const;

  // A handle argument for the bytes from `offset` on.
  [[nodiscard]] Arg handle(uint32_t offset = 0) const;
  // The same without the pages: the PD asks for them when a module needs them.
  [[nodiscard]] Arg placeholder(uint32_t offset = 0) const;

 private:
  friend class Mapping;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Allocation> allocation_;
};

// A buffer's registration with its PD, as one MapKind. It is taken back when its owner ends.
class Mapping {
 public:
  Mapping() = default;
  // Throws Error.
  Mapping(const Buffer& buffer, uint32_t kind);
  Mapping(Mapping&&) noexcept = default;
  Mapping& operator=(Mapping&& other) noexcept;
  ~Mapping() { abandon(); }

  // What the PD answered: its own address of the buffer for the kinds that it maps at once, the
  // device address for those that it only records, else 0.
  [[nodiscard]] uint64_t address() const { return address_; }

  // The PD refuses while it uses the mapping, which then stays. No call with the buffer as an
  // argument may begin meanwhile.
  int unmap();

 private:
  void abandon();

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Allocation> allocation_;
  uint32_t kind_ = 0;
  uint64_t address_ = 0;
};

}  // namespace ravix::apps
