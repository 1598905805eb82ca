// The installed service table, and the memory and time that the linker gets through it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/heap.h"
#include "rtld/vtbl.h"

namespace ravix {

// Written only at start, so every thread reads it without a lock.
extern rtld_vtbl _rtld_vtbl;

// Zero-filled.
void* rtld_allocate(size_t count, size_t size);
void rtld_free(void* block);

template <typename T>
using RtldPtr = std::unique_ptr<T, HeapDeleter<rtld_free>>;

template <typename T>
[[nodiscard]] RtldPtr<T> rtld_make() {
  return RtldPtr<T>(construct_in<T>(rtld_allocate(1, sizeof(T))));
}

template <typename T>
[[nodiscard]] RtldPtr<T[]> rtld_make_array(size_t count) {
  return RtldPtr<T[]>(static_cast<T*>(rtld_allocate(count, sizeof(T))));
}

[[nodiscard]] RtldPtr<char[]> rtld_copy_text(std::string_view text);

// 0 when the table has no clock.
uint64_t rtld_get_time_us(const rtld_vtbl& table);

class Stopwatch {
 public:
  [[nodiscard]] uint64_t start() const { return start_; }
  [[nodiscard]] uint64_t elapsed() const { return rtld_get_time_us(_rtld_vtbl) - start_; }

 private:
  uint64_t start_ = rtld_get_time_us(_rtld_vtbl);
};

// Allows the pool one more worker for each job that this thread is going to wait for, so that jobs
// which wait for other jobs cannot use it up.
class PoolWaiter {
 public:
  explicit PoolWaiter(const rtld_vtbl& table) : table_(table) {}
  ~PoolWaiter();
  PoolWaiter(const PoolWaiter&) = delete;
  PoolWaiter& operator=(const PoolWaiter&) = delete;

  [[nodiscard]] int post(void (*job)(void*), void* context);

 private:
  const rtld_vtbl& table_;
  int raised_ = 0;
};

// These copy as much as both sizes allow and return that count; -1 when a size is negative.
int rtld_memscpy(void* to, int to_size, const void* from, int from_size);
int rtld_memsmove(void* to, int to_size, const void* from, int from_size);

}  // namespace ravix
