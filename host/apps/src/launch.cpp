/*
 * Puts what a new PD reads at its start into shared memory: packed attributes, the device's
 * configuration as JSON and, if asked for, a timeline. The channel's launch record then gets their
 * addresses and sizes. LaunchData owns the allocations, so it must outlive the PD's use of them.
 */
#include "launch.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "wire/timeline.h"

namespace ravix::apps {
namespace {

std::vector<std::byte> pack_attributes(std::vector<AttributeEntry> entries) {
  // An id that the caller supplied is kept; otherwise this process's own is added, before the
  // entries are counted below.
  if (std::ranges::count(entries, Attribute::ApplicationPid, &AttributeEntry::id) == 0) {
    entries.emplace_back(Attribute::ApplicationPid, getpid());
  }
  std::vector<std::byte> packed;
  const auto append = [&](Input bytes) { std::ranges::copy(bytes, std::back_inserter(packed)); };
  append(static_cast<uint32_t>(entries.size()));
  for (const AttributeEntry& entry : entries) {
    append(attribute_header(entry.id, entry.payload.size()));
    append(entry.payload);
  }
  // The PD is told the length in words.
  packed.resize(idl::aligned(packed.size(), sizeof(uint32_t)));
  return packed;
}

// Shared memory of `size` bytes that begins with `contents`.
std::shared_ptr<Allocation> share(SharedMemory& memory, Input contents, size_t size = 0) {
  auto allocation = memory.allocate(std::max(size, contents.size()));
  if (!allocation) throw Error(OMN_ERR_NOMEMORY, "cannot configure the PD");
  std::ranges::copy(contents, allocation->data);
  return allocation;
}

// No allocation gives an empty extent.
chip::Extent extent_of(const std::shared_ptr<Allocation>& allocation) {
  return allocation ? chip::Extent{allocation->pages.address, allocation->size} : chip::Extent{};
}

}  // namespace

LaunchData::LaunchData(SharedMemory& memory, const PdOptions& options)
    : attributes_(share(memory, pack_attributes(options.attributes))),
      device_config_(share(memory, root::to_json(options.device))) {
  chip::Extent timeline;
  if (const uint32_t records = options.timeline_records) {
    const uint32_t capacity = options.timeline_capacity.value_or(records);
    const uint32_t offset = options.timeline_offset;
    timeline_ =
        share(memory, {}, offset + sizeof(TimelineHeader) + records * sizeof(TimelineRecord));
    const TimelineHeader header{.enable = 1, .capacity = capacity};
    memcpy(timeline_->data + offset, &header, sizeof header);
    timeline = extent_of(timeline_);
    // The extent starts at the header: with an offset of 64 in 1000 bytes, it begins 64 bytes on
    // and has 936, or fewer if timeline_extent says so.
    timeline.address += offset;
    timeline.size =
        std::min<uint64_t>(timeline.size - offset, options.timeline_extent.value_or(UINT32_MAX));
  }
  transport::Launch& launch = memory.channel().launch;
  // Assigning the whole record also clears the old name. The copy below stops one byte short of
  // the field's end, so a long name stays terminated.
  launch = {.mode = options.mode,
            .record_cache_calls = options.record_cache_calls,
            .attributes = extent_of(attributes_),
            .device_config = extent_of(device_config_),
            .timeline = timeline};
  options.name.copy(launch.name, sizeof(launch.name) - 1);
}

// Covers the whole allocation, with the bytes before the header; empty if no records were asked
// for.
std::span<std::byte> LaunchData::timeline() const {
  return timeline_ ? std::span(timeline_->data, timeline_->size) : std::span<std::byte>();
}

}  // namespace ravix::apps
