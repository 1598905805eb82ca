#include "ranges.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/arithmetic.h"
#include "base/error.h"
#include "static_maps.h"

namespace ravix {
namespace {

constexpr uint64_t kNoRemoteVa = align_down(UINT64_MAX, kPageSize);

// Among ranges over the same pages, the one that the others hang on goes first.
std::pair<bool, bool> rank(const buf_range& range) {
  return {range.type != RangeType::StaticMap, range.type != RangeType::Mapped};
}

bool comes_before(const buf_range& a, const buf_range& b) {
  return std::tuple(a.start_vaddr, b.end_vaddr, rank(a)) <
         std::tuple(b.start_vaddr, a.end_vaddr, rank(b));
}

void hold(buf_range& range, static_map& map) {
  ++map.call_refs;
  range.static_map = dsp_address(&map);
}

// A buffer gets one mapping, so its pages must follow each other.
int measure_pages(const Call& call, BufferListEntry entry, uint64_t& size) {
  const std::span<PageEntry> list = call.data.pages;
  if (entry.pgidx < 0 || entry.num < 1 || !fits(entry.pgidx, entry.num, list.size())) {
    RAVIX_LOG(ZAL_LOG_ERROR, ": bad pages %p <= %p < %p", list.data(),
              static_cast<uint32_t>(dsp_address(list.data()) + entry.pgidx * sizeof(PageEntry)),
              list.data() + list.size());
    return OMN_ERR_BADHEADER;
  }
  size = 0;
  for (const PageEntry& page : list.subspan(entry.pgidx, entry.num)) {
    if (page.addr != list[entry.pgidx].addr + size || !fits(size, page.size, UINT32_MAX))
      return OMN_ERR_BADHEADER;
    size += page.size;
  }
  return OMN_SUCCESS;
}

int describe_buffer(Call& call, uint32_t index, buf_range& range) {
  RemoteArg64& arg = call.data.args[index];
  const BufferListEntry entry = call.data.buffers[index];
  uint64_t size = 0;
  if (arg.len == 0)
    arg.pv = 0;
  else
    RAVIX_TRY(measure_pages(call, entry, size));

  const uint64_t start = align_down(arg.pv, kPageSize);
  if (!fits(start, size, UINT64_MAX) || !fits(arg.pv - start, arg.len, size))
    return OMN_ERR_BADHEADER;
  const bool is_output = index >= call.input_count();
  range = {.start_vaddr = start,
           .end_vaddr = start + size,
           .remote_va = kNoRemoteVa,
           .argument = index,
           .pgidx = static_cast<uint32_t>(entry.pgidx),
           .num = 1,
           .flags = static_cast<uint8_t>(kRangeIsBuffer | (is_output ? kRangeHasOutput : 0))};
  return OMN_SUCCESS;
}

// Returns how many of the slots were filled.
size_t describe_static_maps(invoke_process& proc, RangeTable slots) {
  size_t count = 0;
  for (static_map& map : proc.live.static_maps) {
    if (count == slots.size()) break;
    buf_range& range = *slots[count++];
    range = {.type = RangeType::StaticMap,
             .start_vaddr = map.caller.start,
             .end_vaddr = map.caller.end,
             .remote_va = map.caller.start,
             .argument = kNoArgument};
    hold(range, map);
  }
  return count;
}

void place_in_static_map(buf_range& range, buf_range& map_range) {
  range.type = RangeType::InStaticMap;
  range.remote_va = map_range.remote_va;
  range.v_offset = range.start_vaddr - map_range.start_vaddr;
  ++map_range.static_map_uses;
  hold(range, *static_map_of(map_range));
}

void hang_on(buf_range& range, buf_range& mapped, const PageEntry& first_page) {
  range.type = range.end_vaddr <= mapped.map_end ? RangeType::Inside : RangeType::Overlapping;
  range.first_page = first_page;
  mapped.map_end = std::max(mapped.map_end, range.end_vaddr);
  mapped.flags |= range.flags;
}

// Gives each buffer of a sorted table its type.
void merge(const Call& call) {
  buf_range* map_range = nullptr;
  buf_range* mapped = nullptr;
  uint32_t order = 0;
  for (buf_range* range : call.ranges) {
    range->order = order++;
    range->map_end = range->end_vaddr;
    if (range->start_vaddr == range->end_vaddr) continue;

    if (range->type == RangeType::StaticMap) {
      if (!map_range || range->end_vaddr > map_range->end_vaddr) map_range = range;
    } else if (map_range && range->end_vaddr <= map_range->end_vaddr) {
      place_in_static_map(*range, *map_range);
    } else if (mapped && range->start_vaddr < mapped->map_end) {
      hang_on(*range, *mapped, call.data.pages[range->pgidx]);
    } else {
      range->type = RangeType::Mapped;
      mapped = range;
    }
  }
}

// The page walk finds a dependent range by counting back from the end of its mapping.
void set_offsets(RangeTable table) {
  uint64_t map_end = 0;
  for (buf_range* range : table) {
    if (range->type == RangeType::Mapped) map_end = range->map_end;
    if (range->type == RangeType::Inside || range->type == RangeType::Overlapping)
      range->v_offset = map_end - range->start_vaddr;
  }
}

}  // namespace

// Callers tend to pass buffers in falling order, which the reversal makes the cheap case.
void rev_insertion_sort(RangeTable table) {
  std::reverse(table.begin(), table.end());
  for (size_t sorted = 1; sorted < table.size(); ++sorted) {
    for (size_t at = sorted; at > 0 && comes_before(*table[at], *table[at - 1]); --at)
      std::swap(table[at], table[at - 1]);
  }
}

void ravix_build_ranges_update_smap(Call& call) {
  invoke_process& proc = call.process();
  for (uint32_t index = 0; index < call.ranges.size(); ++index) {
    buf_range& range = *call.ranges[index];
    if (std::exchange(range.static_map, 0) == 0 || range.remote_va == 0) continue;

    ScopedLock lock(proc.lock);
    static_map* map = proc.live.static_maps.find_if(
        [&](const static_map& candidate) { return candidate.caller.start == range.remote_va; });
    if (map) {
      hold(range, *map);
    } else {
      RAVIX_LOG(ZAL_LOG_ERROR,
                "Error: %s: unable to find user static-map for buf range %d with remote VA 0x%llx",
                __func__, index, range.remote_va);
    }
  }
}

int ravix_build_ranges(Call& call) {
  const uint32_t buffers = call.buffer_count();
  for (uint32_t index = 0; index < buffers; ++index)
    RAVIX_TRY(describe_buffer(call, index, *call.ranges[index]));

  invoke_process& proc = call.process();
  ScopedLock lock(proc.lock);
  call.ranges =
      call.ranges.first(buffers + describe_static_maps(proc, call.ranges.subspan(buffers)));
  rev_insertion_sort(call.ranges);
  merge(call);
  set_offsets(call.ranges);
  for (buf_range* range : call.ranges) {
    if (range->type == RangeType::StaticMap && range->static_map_uses == 0)
      buf_range_static_release_map(*range);
  }
  return OMN_SUCCESS;
}

// The application's reference outlasts the call's, so the record stays where it was.
void buf_range_static_release_map(buf_range& range) {
  static_map* map = static_map_of(range);
  if (!map) return;
  --map->call_refs;
  range.static_map = 0;
  range.remote_va = 0;
}

}  // namespace ravix
