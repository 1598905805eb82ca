#include "services.h"

#include <algorithm>
#include <cstdlib>

#include "ZAL/std.h"
#include "diagnostics.h"
#include "toolchain/libc.h"

namespace ravix {
namespace {

constexpr rtld_vtbl::System kStandardLibrary = {
    .open = libc::open,
    .close = libc::close,
    .read = libc::read,
    .lseek = libc::lseek,
    .malloc = malloc,
    .free = free,
    .mmap = [](uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags, int fd,
               uint32_t offset,
               void*) { return libc::mmap(hint, length, protection, flags, fd, offset); },
    .munmap = [](uint32_t address, uint32_t length, void*,
                 const mapbases*) { return libc::munmap(address, length); },
    .mprotect = [](uint32_t address, uint32_t length, uint32_t protection,
                   void*) { return libc::mprotect(address, length, protection); },
};

template <typename... Slots>
bool all_set(Slots... slots) {
  return (slots && ...);
}

template <typename... Slots>
bool all_or_none(Slots... slots) {
  return all_set(slots...) || !(slots || ...);
}

// The slots that a table of its stated size holds; a group counts only when it is held whole.
rtld_vtbl held_slots(const rtld_vtbl& given) {
  constexpr size_t kWord = sizeof(void*);
  const size_t size = (std::min(given.size, sizeof(rtld_vtbl)) + kWord - 1) / kWord * kWord;
  rtld_vtbl table{};
  memcpy(&table, &given, size);
  table.size = sizeof(rtld_vtbl);

  const auto drop_if_cut = [size](auto& group, size_t offset) {
    if (offset + sizeof(group) > size) group = {};
  };
  drop_if_cut(table.verify, offsetof(rtld_vtbl, verify));
  drop_if_cut(table.system, offsetof(rtld_vtbl, system));
  drop_if_cut(table.island_heaps, offsetof(rtld_vtbl, island_heaps));
  drop_if_cut(table.stream_hash, offsetof(rtld_vtbl, stream_hash));
  drop_if_cut(table.island_map, offsetof(rtld_vtbl, island_map));
  return table;
}

int check_groups(const rtld_vtbl& table) {
  if (!all_or_none(table.verify.start, table.verify.segment, table.verify.stop))
    return RTLD_FAIL("If one verify fn ptr specified, all must be");
  const auto& [code, data] = table.island_heaps;
  if (!all_or_none(code.allocate, code.free, code.protect, data.allocate, data.free, data.protect))
    return RTLD_FAIL("If one uimg fn ptr specified, all must be");
  if (table.stream_hash.init && !all_set(table.stream_hash.update, table.stream_hash.finalize))
    return RTLD_FAIL("If one streaming hash fn ptr specified, all must be");
  if (table.island_map.mmap && !all_set(table.island_map.munmap, table.island_map.mprotect))
    return RTLD_FAIL("If one uimage map fn ptr specified, all must be");
  return 0;
}

void drop_unusable_slots(rtld_vtbl& table) {
  if (!table.stream_hash.init) table.stream_hash = {};
  if (!table.island_map.mmap) table.island_map = {};
  const auto& [open, close, map, unmap, permitted] = table.mapped_open;
  if (!all_set(open, close, map, unmap, permitted)) table.mapped_open = {};
  table.query_shared_file = nullptr;
}

void fill_defaults(rtld_vtbl::System& system) {
  const auto fill = [&system](auto... slot) {
    ((system.*slot = system.*slot ? system.*slot : kStandardLibrary.*slot), ...);
  };
  using System = rtld_vtbl::System;
  fill(&System::open, &System::close, &System::read, &System::lseek, &System::malloc, &System::free,
       &System::mmap, &System::munmap, &System::mprotect);
}

}  // namespace

constinit rtld_vtbl _rtld_vtbl{};

int _rtld_set_vtbl(const rtld_vtbl* table) {
  rtld_vtbl usable = table ? held_slots(*table) : rtld_vtbl{};
  if (check_groups(usable) != 0) return 0;
  drop_unusable_slots(usable);
  fill_defaults(usable.system);
  _rtld_vtbl = usable;
  return 1;
}

int rtld_init_update_vtbl() { return 0; }

void* rtld_allocate(size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  // The heaps refuse a size of 0, which would pass for a shortage.
  void* block = _rtld_vtbl.system.malloc(std::max<size_t>(bytes, 1));
  return block ? memset(block, 0, bytes) : nullptr;
}

void rtld_free(void* block) {
  if (!block) return;
  if (!_rtld_vtbl.system.free) return RTLD_LOG(ZAL_LOG_FATAL, "FREE, free corrupted, ignore");
  _rtld_vtbl.system.free(block);
}

RtldPtr<char[]> rtld_copy_text(std::string_view text) {
  auto copy = rtld_make_array<char>(text.size() + 1);
  if (copy) std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

uint64_t rtld_get_time_us(const rtld_vtbl& table) { return table.time_us ? table.time_us() : 0; }

PoolWaiter::~PoolWaiter() {
  for (; raised_ > 0; --raised_) table_.unblock();
}

int PoolWaiter::post(void (*job)(void*), void* context) {
  if (table_.block && table_.unblock) {
    table_.block();
    ++raised_;
  }
  return table_.post(job, context);
}

int rtld_memscpy(void* to, int to_size, const void* from, int from_size) {
  return std_memscpy(to, to_size, from, from_size);
}

int rtld_memsmove(void* to, int to_size, const void* from, int from_size) {
  return std_memsmove(to, to_size, from, from_size);
}

}  // namespace ravix
