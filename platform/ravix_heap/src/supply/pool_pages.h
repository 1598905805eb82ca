// The loans that fill the operating system's pool for the loader, and the mappings that use them.
//
// Each loan is a parent page, and each mapping a child page of every parent that it touches. A loan
// goes back with its last child. The loader lock, which is dl_heap's, guards all the records.
#pragma once

#include <cstdint>

#include "supply/descriptor.h"
#include "supply/page_range.h"
#include "zlist/zlist.h"

namespace ravix::hprt {

struct mem_child_page : ListNode<> {
  PageRange info;  // the whole mapping's
  PageType mem_page_type;
};

struct mem_pool_page : ListNode<> {
  PageRange info;
  List<mem_child_page> children;
};

// Collects the parents that have left the pool, and gives them back when its scope ends. That is a
// reverse call, so it is declared before the loader lock is taken.
class EmptiedParents {
 public:
  EmptiedParents() = default;
  ~EmptiedParents();
  EmptiedParents(const EmptiedParents&) = delete;
  EmptiedParents& operator=(const EmptiedParents&) = delete;

  // Takes a parent's pages out of the pool. If that fails the pool may still hand them out, so the
  // parent stays as it is.
  [[nodiscard]] int take_out_of_pool(mem_pool_page& parent);

 private:
  List<mem_pool_page> parents_;
};

// Borrows `length` bytes for the pool. The loader lock is not held.
[[nodiscard]] int mem_pool_grow(uint32_t length);

// The caller of the following holds the loader lock.

// After a failure some of the children may exist.
[[nodiscard]] int create_child_page(const PageRange& mapping, uint32_t address, uint32_t length,
                                    PageType type);

struct FoundPages {
  mem_pool_page* parent = nullptr;  // the one that holds the whole mapping
  mem_child_page* child = nullptr;
};
[[nodiscard]] FoundPages find_child_page(const PageRange& mapping);

// Forgets a mapping that has been removed.
[[nodiscard]] int release_child_pages(const PageRange& mapping, uint32_t length,
                                      EmptiedParents& emptied);

}  // namespace ravix::hprt
