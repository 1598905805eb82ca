#include "checked_heap.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/arithmetic.h"
#include "base/heap.h"
#include "kavo_host/address_space.h"
#include "omn_errors.h"
#include "ravix_heap/user_heap.h"
#include "target.h"

namespace ravix::fuzz {
namespace {

constexpr size_t kArenaSize = 256 * kMiB;
constexpr size_t kLargestBlock = 2 * kMiB;
constexpr size_t kRedZone = 64;
// How much of each slot size is kept from being used again.
constexpr size_t kQuarantine = 1 * kMiB;
constexpr int kFill = 0xdb;

// Each block lies in a slot whose size is a power of two.
class Arena {
 public:
  Arena() { ASAN_POISON_MEMORY_REGION(dsp_pointer(start_), kArenaSize); }

  void* allocate(size_t size, size_t alignment) {
    if (size > kLargestBlock || alignment > kLargestBlock) return nullptr;
    const size_t slot_size = std::bit_ceil(size + alignment + 2 * kRedZone);
    const std::lock_guard lock(mutex_);
    const uint32_t slot = take_slot(slot_size);
    if (slot == 0) return nullptr;
    void* block = dsp_pointer(align_up<size_t>(slot + kRedZone, alignment));
    live_[block] = {slot, slot_size, size};
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    return memset(block, kFill, size);
  }

  void free(void* block) {
    const std::lock_guard lock(mutex_);
    const Record record = record_of(block);
    live_.erase(block);
    ASAN_POISON_MEMORY_REGION(dsp_pointer(record.slot), record.slot_size);
    freed_[record.slot_size].push_back(record.slot);
  }

  size_t size_of(void* block) {
    const std::lock_guard lock(mutex_);
    return record_of(block).size;
  }

  size_t live_count() {
    const std::lock_guard lock(mutex_);
    return live_.size();
  }

 private:
  struct Record {
    uint32_t slot;
    size_t slot_size;
    size_t size;
  };

  Record record_of(void* block) const {
    const auto found = live_.find(block);
    require(found != live_.end(), "only live blocks are freed");
    return found->second;
  }

  uint32_t take_slot(size_t slot_size) {
    std::deque<uint32_t>& freed = freed_[slot_size];
    if (freed.size() * slot_size > kQuarantine) {
      const uint32_t oldest = freed.front();
      freed.pop_front();
      return oldest;
    }
    if (!fits(used_, slot_size, kArenaSize)) return 0;
    return start_ + std::exchange(used_, used_ + slot_size);
  }

  std::mutex mutex_;
  const uint32_t start_ = kavo_host::map_private(kArenaSize);
  size_t used_ = 0;
  std::unordered_map<void*, Record> live_;
  std::map<size_t, std::deque<uint32_t>> freed_;  // by slot size, oldest first
};

// The shell's threads outlive the program's destructors.
Arena& arena() {
  static auto* const instance = new Arena;
  return *instance;
}

// Like the shell's heaps, these have no empty blocks.
void* allocate(size_t size, size_t alignment = kBlockAlignment) {
  if (size == 0 || !std::has_single_bit(alignment)) return nullptr;
  return checked_allocate(size, std::max(alignment, kBlockAlignment));
}

void* allocate_zeros(size_t count, size_t size) {
  size_t total = 0;
  void* block = __builtin_mul_overflow(count, size, &total) ? nullptr : allocate(total);
  return block ? memset(block, 0, total) : nullptr;
}

void* reallocate(void* old_block, size_t size) {
  if (size == 0) return old_block;
  void* block = allocate(size);
  if (!block || !old_block) return block;
  memcpy(block, old_block, std::min(size, arena().size_of(old_block)));
  checked_free(old_block);
  return block;
}

}  // namespace

void* checked_allocate(size_t size, size_t alignment) { return arena().allocate(size, alignment); }

void checked_free(void* block) {
  if (block) arena().free(block);
}

size_t live_blocks() { return arena().live_count(); }

Block::Block(size_t size, size_t alignment)
    : span(static_cast<uint8_t*>(checked_allocate(size, alignment)), size) {
  require(data() != nullptr, "the heap has room for the input");
  memset(data(), 0, size);
}

Block::Block(ByteView contents) : Block(contents.size()) { std::ranges::copy(contents, data()); }

void read_all(const void* bytes, size_t size) {
  if (const void* poisoned = __asan_region_is_poisoned(const_cast<void*>(bytes), size))
    bytes = poisoned;
  if (size != 0) [[maybe_unused]]
    const volatile char byte = *static_cast<const char*>(bytes);
}

void read_text(const char* text) {
  if (text) [[maybe_unused]]
    const volatile size_t length = strlen(text);
}

}  // namespace ravix::fuzz

// All the entry points of the shell's heaps, so that the link takes none of the real ones.
namespace ravix {

using namespace fuzz;

extern "C" {

void* __wrap_malloc(size_t size) { return allocate(size); }
void* __wrap_calloc(size_t count, size_t size) { return allocate_zeros(count, size); }
void* __wrap_realloc(void* block, size_t size) { return reallocate(block, size); }
void* __wrap_memalign(size_t alignment, size_t size) { return allocate(size, alignment); }
void __wrap_free(void* block) { checked_free(block); }

}  // extern "C"

void* rpc_stack_calloc(size_t count, size_t size) { return allocate_zeros(count, size); }
void* rpc_stack_realloc(void* block, size_t size) { return reallocate(block, size); }
void rpc_stack_free(void* block) { checked_free(block); }

void* rpc_malloc(size_t size) { return allocate(size); }
void* rpc_calloc(size_t count, size_t size) { return allocate_zeros(count, size); }
void* rpc_realloc(void* block, size_t size) { return reallocate(block, size); }
void* rpc_memalign(size_t alignment, size_t size) { return allocate(size, alignment); }
void rpc_free(void* block) { checked_free(block); }

// Only modules use the user heap, and none of their code runs.
void* userHeap_malloc(size_t) { return nullptr; }
void* userHeap_calloc(size_t, size_t) { return nullptr; }
void* userHeap_realloc(void*, size_t) { return nullptr; }
void* userHeap_memalign(size_t, size_t) { return nullptr; }
int userHeap_posix_memalign(void**, size_t, size_t) { return OMN_ERR_NOMEMORY; }
void userHeap_free(void*) {}

}  // namespace ravix
