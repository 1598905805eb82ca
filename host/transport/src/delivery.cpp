#include "delivery.h"

#include <bitset>
#include <cstring>

#include "chip/ram.h"
#include "dsp_ptr.h"
#include "omn_errors.h"

namespace ravix::transport {
namespace {

// Whether the manifest's parts lie in the staging memory, which is the application's, with at most
// one placement for each buffer.
bool is_sound(const Manifest& manifest, uint32_t sc) {
  const auto inside = [&](uint64_t offset, uint64_t size) {
    return offset % alignof(uint64_t) == 0 && offset + size <= manifest.staging.size;
  };
  return chip::is_application_memory(manifest.staging) &&
         manifest.placement_count <= REMOTE_SCALARS_BUFFERS(sc) && inside(0, manifest.area_size) &&
         inside(manifest.working_copy, manifest.working_copy_size) &&
         inside(manifest.placements, uint64_t{manifest.placement_count} * sizeof(Placement));
}

bool is_same(chip::Extent a, chip::Extent b) { return a.address == b.address && a.size == b.size; }

// Whether the shell records the range's pages as a mapping, or finds its buffer in one.
bool places_buffer(RangeType type) {
  return type == RangeType::Mapped || type == RangeType::Inside || type == RangeType::Overlapping;
}

// The shell takes a range's mapping to be [start_vaddr, map_end) at the buffer's address, so that
// span must lie in the extent mapped for the buffer.
int check_mapping(const buf_range& range, const Placement& placement) {
  if (placement.backing.size == 0) return OMN_ERR_BADADDRESS;
  if (placement.offset >= placement.backing.size) return OMN_ERR_BADHEADER;
  if (range.start_vaddr > range.end_vaddr || range.end_vaddr > range.map_end)
    return OMN_ERR_BADHEADER;
  const uint64_t room = placement.backing.size - placement.offset;
  return range.map_end - range.start_vaddr <= room ? OMN_SUCCESS : OMN_ERR_BADADDRESS;
}

}  // namespace

int Delivery::deliver(const invoke_msg& header, const Mailbox& mailbox, Mapper& mapper,
                      MessageRecord& record, std::span<std::byte> buffer) {
  deliver_header(header, record);
  const Manifest manifest = mailbox.manifest;
  if (manifest.staging.size == 0) return OMN_SUCCESS;

  record.valid = 0;
  record.length = manifest.working_copy_size;
  if (!is_sound(manifest, sc_)) return OMN_ERR_BADHEADER;
  if (manifest.working_copy_size > buffer.size()) return OMN_ERR_BUFFERTOOSMALL;
  mapper_ = &mapper;
  const uint32_t address = hold(manifest.staging);
  if (address == 0) return OMN_ERR_MAPFAILED;

  std::byte* const staging = dsp_pointer<std::byte>(address);
  area_ = {staging, manifest.area_size};
  staged_copy_ = staging + manifest.working_copy;
  working_copy_ = buffer.first(manifest.working_copy_size);
  std::memcpy(working_copy_.data(), staged_copy_, working_copy_.size());
  const auto* const placements = reinterpret_cast<const Placement*>(staging + manifest.placements);
  placements_.assign(placements, placements + manifest.placement_count);
  if (const int error = place_buffers()) return error;
  if (const int error = check_ranges(manifest)) return error;

  record.area = {address, manifest.staging.address, manifest.area_size};
  record.static_ranges_allotted = manifest.static_ranges_allotted;
  record.static_ranges_used = manifest.static_ranges_used;
  record.valid = 1;
  return OMN_SUCCESS;
}

void Delivery::deliver_header(const invoke_msg& header, MessageRecord& record) {
  end_uses();
  record = {.header = header, .valid = 1};
  sc_ = record.header.sc;
  area_ = {};
  staged_copy_ = nullptr;
  working_copy_ = {};
  placements_.clear();
}

int Delivery::place_buffers() {
  if (placements_.size() * sizeof(remote_arg) > working_copy_.size()) return OMN_ERR_BADHEADER;

  // Neighbours usually share their backing, so one look-up serves a run of them. Only the same
  // extent will do: a longer one from the same start may not have been mapped.
  chip::Extent backing;
  uint32_t base = 0;
  std::byte* entry = working_copy_.data();
  for (const Placement& placement : placements_) {
    if (placement.backing.size != 0) {
      if (placement.offset >= placement.backing.size) return OMN_ERR_BADHEADER;
      // The buffer's memory comes to the module as the application's to use.
      if (!chip::is_application_memory(placement.backing)) return OMN_ERR_BADADDRESS;
      if (base == 0 || !is_same(placement.backing, backing)) {
        backing = placement.backing;
        base = hold(backing);
        if (base == 0) return OMN_ERR_MAPFAILED;
      }
      const remote_buf placed{.pv = base + static_cast<uint32_t>(placement.offset)};
      std::memcpy(entry, &placed, sizeof(placed));
    }
    entry += sizeof(remote_arg);
  }
  return OMN_SUCCESS;
}

// The shell serves the ranges as the driver gives them: one for each buffer, and each mapping
// inside what was mapped for its buffer. It reads them, and the placements, from copies that the
// application cannot change any more.
int Delivery::check_ranges(const Manifest& manifest) const {
  const int16_t static_ranges = manifest.static_ranges_used;
  if (static_ranges < 0 || static_ranges > manifest.static_ranges_allotted) return OMN_ERR_BADPARM;
  const WorkingCopyLayout layout(sc_, manifest.static_ranges_allotted);
  const uint32_t buffers = REMOTE_SCALARS_BUFFERS(sc_);
  const uint64_t count = uint64_t{buffers} + static_ranges;
  if (layout.ranges + count * sizeof(buf_range) > working_copy_.size()) return OMN_ERR_BADHEADER;

  std::bitset<REMOTE_SCALARS_BUFFERS(UINT32_MAX)> ranged;
  for (uint64_t index = 0; index < count; ++index) {
    buf_range range;
    std::memcpy(&range, &working_copy_[layout.ranges + index * sizeof(buf_range)], sizeof(range));
    if (range.argument >= buffers) continue;
    if (ranged[range.argument]) return OMN_ERR_BADPARM;
    ranged[range.argument] = true;
    if (!places_buffer(range.type)) continue;
    const Placement placement =
        range.argument < placements_.size() ? placements_[range.argument] : Placement{};
    if (const int error = check_mapping(range, placement)) return error;
  }
  return ranged.count() == buffers ? OMN_SUCCESS : OMN_ERR_BADPARM;
}

void Delivery::end_uses() {
  for (const kavo_host::Use& use : uses_) mapper_->end_use(use);
  uses_.clear();
}

uint32_t Delivery::hold(chip::Extent extent) {
  const kavo_host::Use use = mapper_->use(extent);
  if (use.address != 0) uses_.push_back(use);
  return use.address;
}

// Both lie in the staging memory, whose mapping the call holds until it has been answered.
void Delivery::copy_back(const std::byte* header_copy) const {
  if (header_copy && area_.size() >= argument_area_size(sc_)) {
    const uint32_t trailer = trailer_offset(sc_);
    std::memcpy(&area_[trailer], header_copy + trailer, sizeof(ArgumentTrailer));
  }

  const size_t end = REMOTE_SCALARS_LENGTH(sc_) * sizeof(remote_arg);
  const size_t start = end - REMOTE_SCALARS_OUTHANDLES(sc_) * sizeof(remote_arg);
  if (start < end && end <= working_copy_.size()) {
    std::memcpy(staged_copy_ + start, &working_copy_[start], end - start);
  }
}

}  // namespace ravix::transport
