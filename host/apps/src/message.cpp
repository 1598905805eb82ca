#include "message.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

#include "omn_errors.h"

namespace ravix::apps {
namespace {

using transport::Placement;

constexpr uint64_t kSmallestStaging = 64 << 10;
constexpr uint64_t kLargestKeptStaging = 16 << 20;

uint64_t address_of(const Arg& arg) { return reinterpret_cast<uintptr_t>(arg.data); }

constexpr uint32_t align_words(size_t offset) { return idl::aligned(offset, alignof(uint64_t)); }

buf_range static_map_range(const Location& map) {
  return {.type = RangeType::StaticMap,
          .start_vaddr = map.start,
          .end_vaddr = map.start + map.backing.size,
          .map_end = map.start + map.backing.size,
          .remote_va = map.start,
          .argument = kNoArgument,
          .static_map = kRangeInStaticMap};
}

// Hangs a buffer's range on the range that covers its start.
void hang(buf_range& range, buf_range& cover, PageEntry page) {
  if (cover.type == RangeType::StaticMap) {
    range.type = RangeType::InStaticMap;
    range.v_offset = range.start_vaddr - cover.start_vaddr;
    range.remote_va = cover.remote_va;
    range.static_map = kRangeInStaticMap;
    ++cover.static_map_uses;
  } else if (range.end_vaddr <= cover.map_end) {
    range.type = RangeType::Inside;
  } else {
    range.type = RangeType::Overlapping;
    const uint64_t covered = cover.map_end - range.start_vaddr;
    range.first_page = {page.addr + covered, page.size - covered};
    cover.map_end = range.end_vaddr;
  }
  cover.flags |= range.flags & kRangeHasOutput;
}

// A pass of its own, since a mapping's end is known only when all its ranges hang on it.
void set_mapping_offsets(std::span<buf_range> ranges) {
  uint64_t map_end = 0;
  for (buf_range& range : ranges) {
    if (range.type == RangeType::Mapped) map_end = range.map_end;
    if (range.type == RangeType::Inside || range.type == RangeType::Overlapping)
      range.v_offset = map_end - range.start_vaddr;
  }
}

}  // namespace

int Message::build(uint32_t sc, std::span<const Arg> args, transport::Mailbox& mailbox) {
  sc_ = sc;
  const std::span<const Arg> buffers = args.first(REMOTE_SCALARS_BUFFERS(sc));
  if (const int error = find_pieces(buffers)) return error;

  const auto static_maps = static_cast<uint16_t>(count_static_maps());
  layout_ = {sc, static_maps};
  working_copy_ = align_words(argument_area_size(sc));
  const uint32_t placements = working_copy_ + align_words(layout_.size);
  const uint32_t records_end = placements + buffers.size() * sizeof(Placement);
  copies_ = page_ceiling(records_end);
  if (!reserve(copies_ + plan_copies())) return OMN_ERR_NOCOPYBUFFER;

  std::memset(staging_->data, 0, records_end);
  describe_buffers(buffers, at<Placement>(placements));
  if (const int error = describe_handles(args)) return error;
  write_ranges(buffers);
  std::memcpy(at<std::byte>(working_copy_ + layout_.data), staging_->data, trailer_offset(sc));

  mailbox.header.page = {staging_->pages.address, argument_area_size(sc)};
  mailbox.manifest = {.staging = staging_->pages,
                      .area_size = argument_area_size(sc),
                      .working_copy = working_copy_,
                      .working_copy_size = layout_.size,
                      .placements = placements,
                      .placement_count = static_cast<uint32_t>(buffers.size()),
                      .static_ranges_allotted = static_maps,
                      .static_ranges_used = static_cast<int16_t>(static_maps)};
  return OMN_SUCCESS;
}

RawMessage Message::raw(transport::Mailbox& mailbox) const {
  transport::Manifest& manifest = mailbox.manifest;
  RawMessage raw{.header = mailbox.header,
                 .area_size = manifest.area_size,
                 .working_copy_size = manifest.working_copy_size,
                 .static_ranges_allotted = manifest.static_ranges_allotted,
                 .static_ranges_used = manifest.static_ranges_used};
  if (manifest.staging.size != 0) {
    raw.area = {staging_->data, manifest.area_size};
    raw.working_copy = {at<std::byte>(working_copy_), layout_.size};
    raw.ranges = {at<buf_range>(working_copy_ + layout_.ranges), layout_.range_count};
    raw.args = {at<RemoteArg64>(working_copy_ + layout_.data), REMOTE_SCALARS_LENGTH(sc_)};
  }
  return raw;
}

void Message::collect(std::span<Arg> args) const {
  for (const Piece& piece : pieces_) {
    const Arg& arg = args[piece.argument];
    if (piece.copied && is_output(piece.argument)) {
      std::memcpy(const_cast<void*>(arg.data), copy_of(piece, arg), arg.size);
    }
  }
  const auto* const answered = at<const remote_arg>(working_copy_);
  for (size_t index = args.size() - REMOTE_SCALARS_OUTHANDLES(sc_); index < args.size(); ++index) {
    args[index].handle = answered[index].h64;
  }
}

const ArgumentTrailer& Message::trailer() const {
  return *at<const ArgumentTrailer>(trailer_offset(sc_));
}

void Message::trim() {
  if (staging_ && staging_->size > kLargestKeptStaging) staging_.reset();
}

int Message::find_pieces(std::span<const Arg> buffers) {
  pieces_.clear();
  for (uint32_t index = 0; index < buffers.size(); ++index) {
    const Arg& arg = buffers[index];
    if (arg.size == 0) continue;
    if (!arg.data || arg.size > UINT32_MAX) return OMN_ERR_BADPARM;

    Piece piece{index, page_floor(address_of(arg)), page_ceiling(address_of(arg) + arg.size)};
    piece.copied = !memory_.holds(arg.data);
    if (!piece.copied) {
      const std::optional<Location> location = memory_.locate(arg.data, arg.size);
      if (!location) return OMN_ERR_BADOFFSET;
      piece.location = *location;
    }
    pieces_.push_back(piece);
  }
  std::ranges::sort(pieces_, [](const Piece& a, const Piece& b) {
    return std::tie(a.start, b.end, a.argument) < std::tie(b.start, a.end, b.argument);
  });
  return OMN_SUCCESS;
}

// Buffers that share a page share its copy too, so that what overlaps here overlaps in the PD.
uint64_t Message::plan_copies() {
  uint64_t size = 0;
  uint64_t run_end = 0;
  for (Piece& piece : pieces_) {
    if (!piece.copied) continue;
    run_end = std::max(run_end, piece.start);
    piece.copy_offset = copies_ + size - (run_end - piece.start);
    size += std::max(run_end, piece.end) - run_end;
    run_end = std::max(run_end, piece.end);
  }
  return size;
}

uint32_t Message::count_static_maps() const {
  uint32_t count = 0;
  uint32_t previous = 0;
  for (const Piece& piece : pieces_) {
    const uint32_t map = piece.location.static_address;
    if (std::exchange(previous, map) != map && map != 0) ++count;
  }
  return count;
}

bool Message::reserve(uint64_t size) {
  if (staging_ && staging_->size >= size) return true;
  staging_.reset();
  const bool kept = size <= kLargestKeptStaging;
  staging_ = memory_.allocate(kept ? std::bit_ceil(std::max(size, kSmallestStaging)) : size);
  return staging_ != nullptr;
}

void Message::describe_buffers(std::span<const Arg> buffers, Placement* placements) {
  for (uint32_t index = 0; index < buffers.size(); ++index) {
    if (buffers[index].size == 0) describe_argument(index, {}, {});
  }
  for (const Piece& piece : pieces_) {
    const Arg& arg = buffers[piece.argument];
    const Placement placement =
        piece.copied ? Placement{staging_->pages, piece.copy_offset}
                     : Placement{piece.location.backing, piece.start - piece.location.start};
    // Outputs go in too: the bytes that a module leaves alone must come back as they were.
    if (piece.copied) std::memcpy(copy_of(piece, arg), arg.data, arg.size);

    if (const uint32_t map = piece.location.static_address) {
      at<remote_arg>(working_copy_)[piece.argument].buf.pv = map + placement.offset;
    } else {
      placements[piece.argument] = placement;
    }
    describe_argument(piece.argument, {address_of(arg), arg.size},
                      {placement.backing.address + placement.offset, piece.end - piece.start});
  }
}

int Message::describe_handles(std::span<const Arg> args) {
  for (uint32_t index = REMOTE_SCALARS_BUFFERS(sc_); index < args.size(); ++index) {
    const Arg& arg = args[index];
    PageEntry page{};
    if (arg.data) {
      const std::optional<Location> location = memory_.locate(arg.data, 0);
      if (!location) return OMN_ERR_BADFD;
      page = {location->backing.address, location->backing.size};
    }
    describe_argument(index, {arg.handle, arg.size}, page);
    at<remote_arg>(working_copy_)[index].h64 = arg.handle;
  }
  return OMN_SUCCESS;
}

void Message::describe_argument(uint32_t index, RemoteArg64 arg, PageEntry page) {
  at<RemoteArg64>(0)[index] = arg;
  at<BufferListEntry>(buffer_list_offset(sc_))[index] = {page.size != 0,
                                                         static_cast<int32_t>(index)};
  at<PageEntry>(page_list_offset(sc_))[index] = page;
}

void Message::write_ranges(std::span<const Arg> buffers) {
  buf_range* const ranges = at<buf_range>(working_copy_ + layout_.ranges);
  uint32_t count = 0;
  const auto append = [&](const buf_range& range) -> buf_range& {
    ranges[count] = range;
    ranges[count].order = count;
    return ranges[count++];
  };
  const auto buffer_range = [&](uint32_t argument) {
    const uint8_t flags = kRangeIsBuffer | (is_output(argument) ? kRangeHasOutput : 0);
    return buf_range{.argument = argument, .pgidx = argument, .flags = flags};
  };

  buf_range* cover = nullptr;
  uint32_t static_map = 0;
  for (const Piece& piece : pieces_) {
    if (std::exchange(static_map, piece.location.static_address) != piece.location.static_address) {
      cover = static_map ? &append(static_map_range(piece.location)) : nullptr;
    }
    buf_range& range = append(buffer_range(piece.argument));
    range.start_vaddr = piece.start;
    range.end_vaddr = range.map_end = piece.end;
    range.num = 1;
    if (cover && piece.start < cover->map_end) {
      hang(range, *cover, at<PageEntry>(page_list_offset(sc_))[piece.argument]);
    } else {
      range.type = RangeType::Mapped;
      cover = &range;
    }
  }
  set_mapping_offsets({ranges, count});
  for (uint32_t index = 0; index < buffers.size(); ++index) {
    if (buffers[index].size == 0) append(buffer_range(index));
  }
}

std::byte* Message::copy_of(const Piece& piece, const Arg& arg) const {
  return at<std::byte>(piece.copy_offset + (address_of(arg) - piece.start));
}

}  // namespace ravix::apps
