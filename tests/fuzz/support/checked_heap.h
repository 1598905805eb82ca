// A heap in the PD's window that AddressSanitizer can see into.
//
// The sanitizer takes the shell's own heaps for one large block each, so the fuzz targets link this
// one in their place. All of it is poisoned except the live blocks, to the byte, and a freed block
// stays poisoned for a while.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp_ptr.h"

namespace ravix::fuzz {

inline constexpr size_t kBlockAlignment = 16;

// Not cleared. nullptr when the heap has no block as large.
void* checked_allocate(size_t size, size_t alignment = kBlockAlignment);
// Anything but a live block or nullptr is a finding.
void checked_free(void* block);
size_t live_blocks();

// Bytes for the shell to work on: they have a DSP address, and nothing around them may be touched.
class Block : public std::span<uint8_t> {
 public:
  explicit Block(size_t size, size_t alignment = kBlockAlignment);  // zeros
  explicit Block(std::span<const uint8_t> contents);
  ~Block() { checked_free(data()); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  [[nodiscard]] uint32_t address() const { return dsp_address(data()); }
  template <typename T>
  [[nodiscard]] T* as() const {
    return reinterpret_cast<T*>(data());
  }
};

// Has the sanitizer look at every byte.
void read_all(const void* bytes, size_t size);
void read_text(const char* text);

}  // namespace ravix::fuzz
