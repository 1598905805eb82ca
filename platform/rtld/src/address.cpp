#include "address.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "diagnostics.h"

namespace ravix {
namespace {

bool within(uint32_t address, uint32_t start, uint32_t size) {
  return address >= start && address - start < size;
}

// The value that makes a symbol resolve to 0 on purpose.
bool is_zero_symbol_value(const rtld_obj& obj, uint32_t elf_address) {
  return elf_address == 0 - obj.regions.front().base;
}

}  // namespace

const mapbases* region_of(const rtld_obj& obj, uint32_t elf_address) {
  // The ranges of two regions overlap when their segments alternate, so the segments come first.
  if (obj.regions.size() > 1) {
    for (const SegmentPlace& place : obj.places) {
      if (within(elf_address, place.elf_address, place.size)) return &obj.regions[place.region];
    }
  }
  for (const mapbases& region : obj.regions) {
    if (within(elf_address, region.elf_base, region.size)) return &region;
  }
  return nullptr;
}

uint32_t _rtld_elfva_to_sysva(const rtld_obj& obj, uint32_t elf_address) {
  if (const mapbases* region = region_of(obj, elf_address))
    return region->base + (elf_address - region->elf_base);
  if (!is_zero_symbol_value(obj, elf_address))
    RTLD_FAIL("RX VA 0x%X outside ELF segment", elf_address);
  return 0;
}

uint32_t _rtld_elfva_to_sysva_w(const rtld_obj& obj, uint32_t elf_address) {
  if (const mapbases* region = region_of(obj, elf_address))
    return region->write_base + (elf_address - region->elf_base);
  if (!is_zero_symbol_value(obj, elf_address))
    RTLD_FAIL("RW VA 0x%X outside ELF segment", elf_address);
  return 0;
}

uint32_t bytes_after(const rtld_obj& obj, uint32_t address) {
  for (const mapbases& region : obj.regions) {
    if (within(address, region.base, region.size)) return region.size - (address - region.base);
  }
  return 0;
}

uint8_t* writable_slot(const rtld_obj& obj, uint32_t elf_address, uint32_t size) {
  const mapbases* region = region_of(obj, elf_address);
  if (!region || !fits(elf_address - region->elf_base, size, region->size)) {
    RTLD_FAIL("RW VA 0x%X outside ELF segment", elf_address);
    return nullptr;
  }
  const uint32_t offset = elf_address - region->elf_base;
  const auto& strings = obj.symtab.strings;
  if (overlap(region->base + offset, size, dsp_address(strings.data()), strings.size())) {
    RTLD_FAIL("RW VA 0x%X lies in the string table of %s", elf_address, obj.path);
    return nullptr;
  }
  return dsp_pointer<uint8_t>(region->write_base + offset);
}

PageRange pages_of(const seg_info& segment) {
  const uint32_t start = align_down(segment.start, kPageSize);
  if (segment.memory_size == 0) return {start, 0};
  return {start, align_up(segment.start + segment.memory_size, kPageSize) - start};
}

bool keeps_permission(const rtld_obj& obj, uint32_t address, uint64_t size, uint32_t permission) {
  return std::none_of(obj.segments.begin(), obj.segments.end(), [&](const seg_info& segment) {
    const PageRange pages = pages_of(segment);
    return !(segment.protection & permission) && overlap(address, size, pages.start, pages.size);
  });
}

}  // namespace ravix
