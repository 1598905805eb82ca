// The heaps of the shell's own records, and owners for their blocks.
//
// The framework heap (rpc_*) is fixed in size. The general heap (rpc_stack_*, and plain malloc and
// its kin, which the build binds to it) grows by borrowing from the application processor.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ravix {

void* rpc_malloc(size_t size);
void* rpc_calloc(size_t count, size_t size);
void* rpc_realloc(void* block, size_t size);
void* rpc_memalign(size_t alignment, size_t size);
void rpc_free(void* block);

// How many requests the heaps have failed since the PD started: a result that may come of memory
// running short is known by this changing meanwhile.
[[nodiscard]] uint32_t heap_failures();

void* rpc_stack_calloc(size_t count, size_t size);
void* rpc_stack_realloc(void* block, size_t size);
void rpc_stack_free(void* block);

// Destroys an object, or forgets an array of plain elements, and gives its block back.
template <auto Free>
struct HeapDeleter {
  template <typename T>
  void operator()(T* object) const {
    if constexpr (!std::is_void_v<T>) object->~T();
    Free(const_cast<std::remove_const_t<T>*>(object));
  }
};

template <typename T>
using RpcPtr = std::unique_ptr<T, HeapDeleter<rpc_free>>;
template <typename T>
using StackPtr = std::unique_ptr<T, HeapDeleter<rpc_stack_free>>;
template <typename T>
using MallocPtr = std::unique_ptr<T, HeapDeleter<free>>;

// Constructs a T in `block`, unless its allocation failed.
template <typename T, typename... Args>
T* construct_in(void* block, Args&&... args) {
  return block ? new (block) T{std::forward<Args>(args)...} : nullptr;
}

// Each maker gives an empty owner when its heap has no room.
template <typename T, typename... Args>
[[nodiscard]] RpcPtr<T> rpc_make(Args&&... args) {
  return RpcPtr<T>(construct_in<T>(rpc_calloc(1, sizeof(T)), std::forward<Args>(args)...));
}

template <typename T, typename... Args>
[[nodiscard]] StackPtr<T> stack_make(Args&&... args) {
  return StackPtr<T>(construct_in<T>(rpc_stack_calloc(1, sizeof(T)), std::forward<Args>(args)...));
}

template <typename T, typename... Args>
[[nodiscard]] MallocPtr<T> malloc_make(Args&&... args) {
  return MallocPtr<T>(construct_in<T>(calloc(1, sizeof(T)), std::forward<Args>(args)...));
}

// Zero-filled arrays.
template <typename T>
requires std::is_trivially_destructible_v<T>
[[nodiscard]] RpcPtr<T[]> rpc_make_array(size_t count) {
  return RpcPtr<T[]>(static_cast<T*>(rpc_calloc(count, sizeof(T))));
}

template <typename T>
requires std::is_trivially_destructible_v<T>
[[nodiscard]] StackPtr<T[]> stack_make_array(size_t count) {
  return StackPtr<T[]>(static_cast<T*>(rpc_stack_calloc(count, sizeof(T))));
}

template <typename T>
requires std::is_trivially_destructible_v<T>
[[nodiscard]] MallocPtr<T[]> malloc_make_array(size_t count) {
  return MallocPtr<T[]>(static_cast<T*>(calloc(count, sizeof(T))));
}

}  // namespace ravix
