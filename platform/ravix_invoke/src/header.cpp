// Taking in a call's argument area and its working copy. Nothing in either is trusted until it has
// been checked here.
//
// Each kind of call has a path of its own:
//   - from the thread buffer (every call of the message loop): the driver has mapped the buffers
//     and built the working copy in the thread's message buffer. The shell copies the area, and
//     checks the working copy in one step, check_driver_copy(), before it uses any of it.
//   - from the thread buffer in the secure state: the same, except that an area outside protected
//     memory is mapped rather than copied, and the ranges are sorted.
//   - shell-mapped, without a thread buffer: the shell maps the area, and builds the working copy
//     and its ranges itself from what the area says.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/arithmetic.h"
#include "base/error.h"
#include "base/heap.h"
#include "call.h"
#include "map_events.h"
#include "ranges.h"
#include "secure.h"
#include "static_maps.h"

namespace ravix {
namespace {

// A larger work buffer is not kept beyond the next call that needs less.
constexpr uint32_t kMaxIdleWorkBuffer = 2 * kKiB;

template <auto Realloc>
[[nodiscard]] bool resize(KeptBuffer& buffer, uint32_t capacity) {
  void* block = Realloc(buffer.data, capacity);
  if (block) buffer = {static_cast<std::byte*>(block), capacity};
  return block != nullptr;
}

template <typename T>
T load(std::span<const std::byte> bytes, size_t offset) {
  T value;
  memcpy(&value, &bytes[offset], sizeof(value));
  return value;
}

template <typename T>
std::span<T> array_at(std::byte* start, size_t count) {
  return {reinterpret_cast<T*>(start), count};
}

// ---- The argument area, as every kind of call takes it in ----

int copy_area(Call& call) {
  const AreaDescriptor area = *call.area;
  const auto size = static_cast<int32_t>(area.size);
  if (size < 1 || area.address == 0 || !fits(area.address, size, UINT32_MAX))
    return OMN_ERR_BADHEADER;
  call.copied_area = {area.address, area.physical, static_cast<uint64_t>(size)};

  // The driver reads a whole trailer back from the copy, however short the area was.
  const uint32_t needed = std::max<uint32_t>(size, argument_area_size(call.msg.sc));
  KeptBuffer& copy = call.ctx.header_copy;
  if (needed > copy.capacity && !resize<rpc_stack_realloc>(copy, needed))
    return OMN_ERR_NOSTACKMEMORY;
  memcpy(copy.data, dsp_pointer(area.address), size);
  memset(copy.data + size, 0, needed - size);
  call.header = {copy.data, static_cast<size_t>(size)};
  return OMN_SUCCESS;
}

int map_area(Call& call, uint64_t hint) {
  if (!is_aligned(call.msg.page.addr, alignof(ArgumentTrailer))) return OMN_ERR_BADHEADER;
  uint64_t address = 0;
  RAVIX_TRY(ravix_mem_map_hdr_region(call.ctx, call.msg.page, hint, &address));
  call.header = {dsp_pointer<std::byte>(address), static_cast<size_t>(call.msg.page.size)};
  return OMN_SUCCESS;
}

// An area that the shell mapped has its argument data invalidated after the call, with the buffers.
int invalidate_mapped_area(const Call& call, uint64_t data_size) {
  ravix_mem* set = call.ctx.header_set;
  return set ? ravix_mem_set_inv(set, dsp_address(call.header.data()), data_size) : OMN_SUCCESS;
}

uint32_t header_buffer_list_offset(const Call& call) {
  return call.argument_count() * (call.msg.is_64bit ? sizeof(RemoteArg64) : sizeof(RemoteArg32));
}

// The length of the page list, as the buffer list and the area's size imply it.
int count_pages(const Call& call, uint64_t& pages) {
  const uint32_t list = header_buffer_list_offset(call);
  if (!fits(list, call.argument_count() * sizeof(BufferListEntry), call.header.size()))
    return OMN_ERR_BADHEADER;

  pages = call.msg.page.size / kPageSize;
  for (uint32_t index = 0; index < call.argument_count(); ++index) {
    const auto entry = load<BufferListEntry>(call.header, list + index * sizeof(BufferListEntry));
    if (entry.pgidx < 0) return OMN_ERR_BADHEADER;
    pages = std::max(pages, static_cast<uint64_t>(entry.pgidx) + std::max(entry.num, 1));
  }
  return OMN_SUCCESS;
}

uint64_t argument_data_size(const Call& call, uint64_t pages) {
  return page_list_offset(call.msg.sc) + pages * sizeof(PageEntry);
}

void record_sizes(const Call& call, uint64_t pages) {
  CallRecord& last = call.ctx.last;
  last.pages_from_size = call.msg.page.size / kPageSize;
  last.page_count = pages;
  last.data_size = argument_data_size(call, pages);
  last.snapshot = {};
  memcpy(last.snapshot.data(), call.header.data(),
         std::min(last.snapshot.size(), call.header.size()));
}

// What the area says of its page list, and how much of its argument data the working copy holds.
struct AreaSizes {
  uint64_t pages;        // in the page list
  uint64_t copied_data;  // of a call with arguments, at most one page entry for each
};

int measure_area(const Call& call, const WorkingCopyLayout& layout, AreaSizes& sizes) {
  RAVIX_TRY(count_pages(call, sizes.pages));
  record_sizes(call, sizes.pages);
  const uint32_t arguments = call.argument_count();
  sizes.copied_data = argument_data_size(
      call, arguments == 0 ? sizes.pages : std::min<uint64_t>(sizes.pages, arguments));
  return fits(layout.data, sizes.copied_data, INT32_MAX) ? OMN_SUCCESS : OMN_ERR_BADSIZE;
}

// The area must hold all of the page list that its buffer list implies.
int check_data_in_area(const Call& call, const AreaSizes& sizes) {
  return argument_data_size(call, sizes.pages) <= call.msg.page.size ? OMN_SUCCESS
                                                                     : OMN_ERR_BADHEADER;
}

// Points the range table at the records, and the call at the argument data. `copy` ends where the
// page list ends.
void lay_out(Call& call, const WorkingCopyLayout& layout, std::span<std::byte> copy) {
  call.ranges = array_at<dsp_ptr<buf_range>>(copy.data() + layout.table, layout.range_count);
  auto* record = reinterpret_cast<buf_range*>(copy.data() + layout.ranges);
  for (dsp_ptr<buf_range>& slot : call.ranges) slot = record++;

  const uint32_t sc = call.msg.sc;
  const std::span<std::byte> data = copy.subspan(layout.data);
  const std::span<std::byte> pages = data.subspan(page_list_offset(sc));
  call.data = {
      array_at<RemoteArg64>(data.data(), call.argument_count()),
      array_at<BufferListEntry>(data.data() + buffer_list_offset(sc), call.argument_count()),
      array_at<PageEntry>(pages.data(), pages.size() / sizeof(PageEntry))};
}

// ---- From the thread buffer: the driver's working copy, and the checks that it must pass ----

int check_placement(const Call& call, const WorkingCopyLayout& layout, const AreaSizes& sizes) {
  const inv_buf& buffer = *call.buffer;
  if (!is_aligned(dsp_address(buffer.invoke_buf), sizeof(uint64_t))) return OMN_ERR_BADSTATE;
  if (fits(layout.data, sizes.copied_data, buffer.invoke_buf_size)) return OMN_SUCCESS;

  RAVIX_RING_LOG(ZAL_LOG_RUNTIME_HIGH,
                 "%s *rpra %p smq_total_size 0x%x inv_buf.invoke_buf %p, inv_buf.invoke_buf_size "
                 "0x%x handle 0x%x, sc 0x%x tn %p",
                 "ravix_dsp_map_header", dsp_address(buffer.invoke_buf) + layout.data,
                 static_cast<uint32_t>(sizes.copied_data), buffer.invoke_buf,
                 buffer.invoke_buf_size, call.msg.handle, call.msg.sc, &call.ctx);
  return OMN_ERR_BADHEADER;
}

// Whether the page walk takes the range's buffer to be in a mapping of the call.
bool places_buffer(RangeType type) {
  return type == RangeType::Mapped || type == RangeType::Inside || type == RangeType::Overlapping;
}

// Each buffer has one range, to which its address and the page offset are added once; the ranges
// that place a buffer name one, and a mapping starts before it ends and lies in the page list.
int check_driver_ranges(const Call& call, std::span<const buf_range> ranges, size_t page_entries) {
  std::array<uint64_t, (REMOTE_SCALARS_BUFFERS(UINT32_MAX) + 63) / 64> ranged{};
  uint32_t ranged_count = 0;
  for (const buf_range& range : ranges) {
    const uint32_t index = range.argument;
    if (index >= call.buffer_count()) {
      if (places_buffer(range.type)) return OMN_ERR_BADPARM;
      continue;
    }
    uint64_t& word = ranged[index / 64];
    const uint64_t bit = uint64_t{1} << (index % 64);
    if (word & bit) return OMN_ERR_BADPARM;
    word |= bit;
    ++ranged_count;
    if (range.type == RangeType::Mapped &&
        (range.start_vaddr > range.map_end || !fits(range.pgidx, range.num, page_entries)))
      return OMN_ERR_BADHEADER;
  }
  return ranged_count == call.buffer_count() ? OMN_SUCCESS : OMN_ERR_BADPARM;
}

// All that the shell relies on in the driver's working copy, in the order checked: the area holds
// a buffer list without negative page indexes, the sizes fit in 31 bits, the message buffer is
// aligned and filled as far as the argument data reaches, the area holds the page list that its
// buffer list implies, no more static ranges are used than allotted, and the ranges pass
// check_driver_ranges(). The driver is trusted for one thing only: to have mapped each range's
// pages where the working copy says.
int check_driver_copy(const Call& call, const WorkingCopyLayout& layout, AreaSizes& sizes) {
  RAVIX_TRY(measure_area(call, layout, sizes));
  RAVIX_TRY(check_placement(call, layout, sizes));
  RAVIX_TRY(check_data_in_area(call, sizes));

  const inv_buf& buffer = *call.buffer;
  const int used = buffer.static_ranges_used;
  if (used < 0 || used > buffer.static_ranges_allotted) return OMN_ERR_BADPARM;
  auto* const copy = static_cast<std::byte*>(buffer.invoke_buf);
  const uint64_t page_list = layout.data + page_list_offset(call.msg.sc);
  return check_driver_ranges(
      call, {reinterpret_cast<const buf_range*>(copy + layout.ranges), call.buffer_count() + used},
      (buffer.invoke_buf_size - page_list) / sizeof(PageEntry));
}

// Once the area is taken in: checks the working copy, then lays it out. The ranges stay in the
// driver's order.
int adopt_driver_copy(Call& call) {
  const inv_buf& buffer = *call.buffer;
  const WorkingCopyLayout layout(call.msg.sc, buffer.static_ranges_allotted);
  AreaSizes sizes{};
  RAVIX_TRY(check_driver_copy(call, layout, sizes));
  RAVIX_TRY(invalidate_mapped_area(call, sizes.copied_data));

  lay_out(call, layout, {static_cast<std::byte*>(buffer.invoke_buf), buffer.invoke_buf_size});
  call.ranges = call.ranges.first(call.buffer_count() + buffer.static_ranges_used);
  return OMN_SUCCESS;
}

// Every call of the message loop.
int take_thread_buffer_call(Call& call) {
  RAVIX_TRY(copy_area(call));
  RAVIX_TRY(adopt_driver_copy(call));
  ravix_build_ranges_update_smap(call);
  call.args = static_cast<remote_arg*>(call.buffer->invoke_buf);
  return OMN_SUCCESS;
}

// The secure state's calls of the message loop. The shell maps an area outside protected memory
// itself, at the address that the driver gave, and walks the ranges in their sorted order.
int take_secure_call(Call& call) {
  if (is_protected_memory(call.msg.page.addr)) {
    RAVIX_TRY(copy_area(call));
  } else {
    if (call.msg.page.size > call.area->size) return OMN_ERR_BADHEADER;
    RAVIX_TRY(map_area(call, call.area->address));
  }
  RAVIX_TRY(adopt_driver_copy(call));
  rev_insertion_sort(call.ranges);
  ravix_build_ranges_update_smap(call);
  call.args = static_cast<remote_arg*>(call.buffer->invoke_buf);
  return OMN_SUCCESS;
}

// ---- Shell-mapped: the shell's own working copy ----

uint32_t process_static_count(const Call& call) {
  ScopedLock lock(call.process().lock);
  return call.process().static_count;
}

int use_work_buffer(KeptBuffer& buffer, uint32_t size, std::span<std::byte>& copy) {
  // A call without arguments still has an array, and the heap has no empty blocks.
  size = std::max<uint32_t>(size, sizeof(remote_arg));
  const bool unsuited = buffer.capacity < size || buffer.capacity > kMaxIdleWorkBuffer;
  if (unsuited && !resize<rpc_realloc>(buffer, size)) return OMN_ERR_NORPCMEMORY;
  copy = {buffer.data, size};
  return OMN_SUCCESS;
}

// Widens an area in the 32-bit form.
void copy_argument_data(const Call& call) {
  const ArgumentData& data = call.data;
  const uint32_t list = header_buffer_list_offset(call);
  const size_t page_list = list + data.buffers.size_bytes();
  memcpy(data.buffers.data(), call.header.data() + list, data.buffers.size_bytes());
  if (call.msg.is_64bit) {
    memcpy(data.args.data(), call.header.data(), data.args.size_bytes());
    memcpy(data.pages.data(), call.header.data() + page_list, data.pages.size_bytes());
    return;
  }
  for (size_t index = 0; index < data.args.size(); ++index) {
    const auto arg = load<RemoteArg32>(call.header, index * sizeof(RemoteArg32));
    data.args[index] = {arg.pv, arg.len};
  }
  for (size_t index = 0; index < data.pages.size(); ++index) {
    const auto page = load<PageEntry32>(call.header, page_list + index * sizeof(PageEntry32));
    data.pages[index] = {page.addr, page.size};
  }
}

// Nothing in the ranges comes from outside: they are built from the buffer list and the page list,
// which ravix_build_ranges() checks as it goes.
int take_shell_mapped_call(Call& call) {
  RAVIX_TRY(map_area(call, 0));
  const WorkingCopyLayout layout(call.msg.sc, process_static_count(call));
  AreaSizes sizes{};
  RAVIX_TRY(measure_area(call, layout, sizes));
  const uint32_t size = layout.data + sizes.copied_data;
  std::span<std::byte> copy;
  RAVIX_TRY(use_work_buffer(call.ctx.work_buffer, size, copy));
  RAVIX_TRY(check_data_in_area(call, sizes));
  RAVIX_TRY(invalidate_mapped_area(call, sizes.copied_data));

  memset(copy.data(), 0, size);
  lay_out(call, layout, copy.first(size));
  copy_argument_data(call);
  RAVIX_TRY(ravix_build_ranges(call));
  call.args = reinterpret_cast<remote_arg*>(copy.data());
  return OMN_SUCCESS;
}

int map_header(Call& call) {
  if (static_cast<int64_t>(call.msg.page.size) < 1) return OMN_ERR_BADHEADER;
  if (!call.buffer) return take_shell_mapped_call(call);
  // A driver that filled the message buffer also says where the area that it copied lies.
  if (!call.area) return OMN_ERR_BADSTATE;
  return in_secure_state(call.process()) ? take_secure_call(call) : take_thread_buffer_call(call);
}

}  // namespace

int ravix_dsp_map_header(Call& call) {
  const invoke_msg& msg = call.msg;
  if (const int code = map_header(call)) {
    call.ranges = {};
    return RAVIX_FAIL(code, "Error 0x%x : %s failed for pid %u, tid %u, handle 0x%x, sc 0x%x\n",
                      __func__, msg.pid, msg.tid, msg.handle, msg.sc);
  }
  report_call_event(MapEventType::Map, msg);
  return OMN_SUCCESS;
}

int ravix_mem_map_hdr_region(invoke_ctx& ctx, const PageEntry& page, uint64_t hint,
                             uint64_t* address) {
  const int code = [&] {
    const uint8_t stream_id = iova_stream_id(page.addr);
    if (stream_id == 0) return OMN_ERR_BADSTREAM;
    RAVIX_TRY(ravix_mem_create(stream_id, 0, &ctx.header_set));
    ravix_mem_dirty(ctx.header_set);
    RAVIX_TRY(ravix_invoke_map(*ctx.process, ctx.header_set, address,
                               kRangeIsBuffer | kRangeHasOutput, KAVO_CACHE_WRITEBACK, page, hint));
    return ravix_mem_set_inv(ctx.header_set, *address, page.size);
  }();
  return code ? RAVIX_FAIL(code, "Error 0x%x : %s failed\n", __func__) : OMN_SUCCESS;
}

}  // namespace ravix
