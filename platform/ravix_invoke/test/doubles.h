// The surroundings of the invocation layer, as they are for a PD that may map memory by itself.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <tuple>
#include <vector>

#include "ravix_invoke/process.h"
#include "remote.h"
#include "wire/iova.h"

namespace ravix::test {

inline constexpr uint32_t kPage = KAVO_PAGE_SIZE;

// (operation, address, size, stream id)
using CacheCall = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

inline CacheCall flush(uint32_t address, uint32_t size) {
  return {KAVO_CACHE_FLUSH, address, size, 0};
}
inline CacheCall invalidate(uint32_t address, uint32_t size) {
  return {KAVO_CACHE_INVALIDATE, address, size, 0};
}
inline CacheCall flush_stream(uint32_t stream_id) { return {KAVO_CACHE_FLUSH, 0, 0, stream_id}; }
inline constexpr CacheCall kFlushEverything{KAVO_CACHE_FLUSH_ALL, 0, 0, 0};

// Shared memory is one block, in which a physical address is an offset. Mapping a part of it only
// gives that part's address.
class InvokeTest : public testing::Test {
 public:
  struct Mapped {
    uint32_t address;
    uint32_t size;
    uint32_t permission;
  };

  InvokeTest();
  ~InvokeTest() override;

  [[nodiscard]] uint32_t address_of(uint64_t iova) const { return memory_ + iova_physical(iova); }
  template <typename T = std::byte>
  [[nodiscard]] T* at(uint64_t iova) const {
    return reinterpret_cast<T*>(uintptr_t{address_of(iova)});
  }

  invoke_process* proc = nullptr;

  std::vector<Mapped> mapped;  // by the shell itself; the test fails if any is left
  int maps_allowed = INT32_MAX;
  std::vector<CacheCall> cache_calls;  // but for those on the debug log ring
  std::function<bool(const CacheCall&)> cache_call_fails;
  std::vector<std::vector<uint32_t>> commits;  // the words that the kernel-memory driver got
  std::function<int(remote_arg*)> module;

 private:
  uint32_t memory_;
};

}  // namespace ravix::test
