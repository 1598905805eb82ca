// Best-fit allocation from one fixed range. The records live outside it: island memory is scarce,
// and the code heap's cannot be written.
#pragma once

#include <cstdint>

#include "zlist/zlist.h"

namespace ravix::island {

class Blocks {
 public:
  // The source that the heap's lines name, and the heap's name in error lines and in listings.
  constexpr Blocks(const char* source, const char* name, const char* listing_name)
      : source_(source), name_(name), listing_name_(listing_name) {}

  // False when the first record cannot be allocated.
  [[nodiscard]] bool start(uint32_t address, uint32_t size);
  // The block's address, or 0 with nothing changed.
  [[nodiscard]] uint32_t allocate(uint32_t request);
  void free(uint32_t address);
  void log_lists() const;

 private:
  struct Block : ListNode<> {
    uint32_t size;
    uint32_t address;
  };

  static Block* make_block(uint32_t address, uint32_t size);
  [[nodiscard]] Block* best_fit(uint64_t size) const;
  void coalesce();
  void log_list(const List<Block>& list, const char* state) const;

  const char* source_;
  const char* name_;
  const char* listing_name_;
  List<Block> free_;  // in address order
  List<Block> used_;
};

}  // namespace ravix::island
