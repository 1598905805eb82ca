// operator new and delete over malloc, which the loader binds to the user heap. They are weak, so
// that a module may bring its own.
#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// The heap gives NULL for an empty block; `new` must give a distinct address.
void* allocate(size_t size) { return std::malloc(std::max<size_t>(size, 1)); }

void* allocate(size_t size, std::align_val_t alignment) {
  return std::aligned_alloc(static_cast<size_t>(alignment), std::max<size_t>(size, 1));
}

// Modules have no exceptions, so the throwing forms can only stop.
void* or_abort(void* block) {
  if (!block) std::abort();
  return block;
}

}  // namespace

using Align = std::align_val_t;
using NoThrow = const std::nothrow_t&;

const std::nothrow_t std::nothrow{};

// clang-format off
[[gnu::weak]] void* operator new(size_t size) { return or_abort(allocate(size)); }
[[gnu::weak]] void* operator new[](size_t size) { return or_abort(allocate(size)); }
[[gnu::weak]] void* operator new(size_t size, Align to) { return or_abort(allocate(size, to)); }
[[gnu::weak]] void* operator new[](size_t size, Align to) { return or_abort(allocate(size, to)); }
[[gnu::weak]] void* operator new(size_t size, NoThrow) noexcept { return allocate(size); }
[[gnu::weak]] void* operator new[](size_t size, NoThrow) noexcept { return allocate(size); }
[[gnu::weak]] void* operator new(size_t size, Align to, NoThrow) noexcept { return allocate(size, to); }
[[gnu::weak]] void* operator new[](size_t size, Align to, NoThrow) noexcept { return allocate(size, to); }

[[gnu::weak]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::weak]] void operator delete[](void* block) noexcept { std::free(block); }
[[gnu::weak]] void operator delete(void* block, size_t) noexcept { std::free(block); }
[[gnu::weak]] void operator delete[](void* block, size_t) noexcept { std::free(block); }
[[gnu::weak]] void operator delete(void* block, Align) noexcept { std::free(block); }
[[gnu::weak]] void operator delete[](void* block, Align) noexcept { std::free(block); }
[[gnu::weak]] void operator delete(void* block, size_t, Align) noexcept { std::free(block); }
[[gnu::weak]] void operator delete[](void* block, size_t, Align) noexcept { std::free(block); }
// clang-format on
