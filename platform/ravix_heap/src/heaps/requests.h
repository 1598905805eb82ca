// The four kinds of allocation request, and how an entry point serves one.
//
// The engine records its caller's caller with each block. So that this is the program and not the
// shell, everything between an entry point and the engine is always inlined.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "heaps/start.h"
#include "supply/growth.h"

namespace ravix::hprt {

// For sizes, counts and alignments alike.
[[nodiscard]] constexpr bool in_request_range(size_t value) {
  constexpr size_t kLargest = 0x80000000;
  return value != 0 && value <= kLargest;
}

struct MallocRequest {
  size_t size;

  [[nodiscard]] bool is_sound() const { return in_request_range(size); }
  [[nodiscard]] uint64_t bytes() const { return size; }
  [[gnu::always_inline]] void* try_in(mem_heap_type& heap) const { return mem_malloc(&heap, size); }
  void log_refusal(const char* entry) const;
  void log_failure(const char* entry) const;
};

struct CallocRequest {
  size_t count;
  size_t size;

  [[nodiscard]] bool is_sound() const { return in_request_range(count) && in_request_range(size); }
  [[nodiscard]] uint64_t bytes() const { return uint64_t{count} * size; }
  [[gnu::always_inline]] void* try_in(mem_heap_type& heap) const {
    return mem_calloc(&heap, count, size);
  }
  void log_refusal(const char* entry) const;
  void log_failure(const char* entry) const;
};

struct ReallocRequest {
  void* block;
  size_t size;

  [[nodiscard]] bool is_sound() const { return in_request_range(size); }
  [[nodiscard]] uint64_t bytes() const { return size; }
  [[gnu::always_inline]] void* try_in(mem_heap_type& heap) const {
    return mem_realloc(&heap, block, size);
  }
  void log_refusal(const char* entry) const;
  void log_failure(const char* entry) const;
};

// Differs only in its failure line.
struct StackReallocRequest : ReallocRequest {
  void log_failure(const char* entry) const;
};

struct MemalignRequest {
  size_t alignment;
  size_t size;

  [[nodiscard]] bool is_sound() const {
    return in_request_range(size) && in_request_range(alignment) && std::has_single_bit(alignment);
  }
  [[nodiscard]] uint64_t bytes() const { return size + 2 * uint64_t{alignment} + kMinChunkSize; }
  [[gnu::always_inline]] void* try_in(mem_heap_type& heap) const {
    return mem_memalign(&heap, alignment, size);
  }
  void log_refusal(const char* entry) const;
  void log_failure(const char* entry) const;
};

template <typename Request>
[[nodiscard]] bool admit(const char* entry, const Request& request) {
  if (request.is_sound()) [[likely]]
    return true;
  request.log_refusal(entry);
  return false;
}

template <typename Request>
[[gnu::always_inline]] inline void* allocate_growing(mem_heap_desc& desc, const char* entry,
                                                     const Request& request) {
  if (void* block = request.try_in(desc.engine)) [[likely]]
    return block;
  for (Growth growth(desc, entry, request.bytes()); growth.step();) {
    if (void* block = request.try_in(desc.engine)) return block;
  }
  return nullptr;
}

}  // namespace ravix::hprt
