// An engine heap of the test's own, and memory to give it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/arithmetic.h"
#include "engine/assertion.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "engine/walk.h"
#include "kavo_host/address_space.h"

namespace ravix::hprt {

class EngineTest : public testing::Test {
 protected:
  using Range = std::pair<uint32_t, uint32_t>;

  void SetUp() override { released.clear(); }
  void TearDown() override {
    memheap_kubTF_cb_dereg();
    stop();
  }

  // Whatever is still in use is dropped.
  void stop() {
    heap->used_bytes = 0;
    if (is_running(*heap)) mem_deinit_heap(heap);
  }

  std::byte* start(uint32_t size = 64 * kKiB) {
    stop();
    std::byte* region = new_region(size);
    mem_init_heap(heap, region, size, nullptr);
    return region;
  }

  std::byte* add_section(uint32_t size, uint32_t flags = 0) {
    std::byte* region = new_region(size);
    mem_heap_add_section(heap, region, size, flags);
    return region;
  }

  // From now on every section that falls empty lands in `released`.
  void release_sections() {
    const mem_heap_callbacks callbacks{.shrink = [](mem_heap_type*, uint32_t start, uint32_t size) {
      released.emplace_back(start, size);
    }};
    const mem_heap_thresholds marks{1, 1};
    mem_heap_register_callbacks(heap, &callbacks);
    mem_heap_set_thresholds(heap, &marks);
  }

  // The expression of the first assertion that `action` fails; empty when it fails none.
  template <typename Action>
  static std::string assertion_of(Action action) {
    static std::string first;
    first.clear();
    memheap_kubTF_cb_reg([](const char* expression) {
      if (first.empty()) first = expression;
      return 1;
    });
    action();
    memheap_kubTF_cb_dereg();
    return first;
  }

  // Also proves that the counters agree with the blocks.
  mem_heap_totals totals() {
    mem_heap_totals sums;
    mem_heap_get_totals(heap, &sums);
    return sums;
  }

  // The size of each block in walk order, negative for a free one.
  std::vector<int> layout(bool merge = false) {
    mem_heap_block_iterator iterator;
    mem_heap_block_iterator_init(&iterator, heap);
    std::vector<int> sizes;
    for (Block header; mem_heap_block_iterator_next(&iterator, &header, merge);) {
      sizes.push_back(header.is_free() ? -header.forw_offset : header.forw_offset);
    }
    return sizes;
  }

  std::byte* take(uint32_t size) { return static_cast<std::byte*>(mem_malloc(heap, size)); }

  static std::byte* new_region(uint32_t size) {
    return dsp_pointer<std::byte>(kavo_host::map_private(size));
  }

  static inline std::vector<Range> released;  // guarded by the heap's lock
  std::unique_ptr<mem_heap_type> storage = std::make_unique<mem_heap_type>();
  mem_heap_type* heap = storage.get();
};

}  // namespace ravix::hprt
