#include "shared_memory.h"

#include <algorithm>
#include <list>

#include "base/arithmetic.h"
#include "checked_heap.h"
#include "omn_errors.h"
#include "static_maps.h"
#include "uprocess.h"
#include "wire/iova.h"

namespace ravix::fuzz {
namespace {

struct Mapping {
  Mapping(size_t size, Owner by) : pages(size, kPageSize), owner(by) {}

  Block pages;
  Owner owner;
};

ByteView page_contents;
std::list<Mapping> mappings;
// The start of every static map's record. Some kinds outlive their process.
std::vector<uint64_t> records;

int map(uint64_t iova, uint64_t size, Owner owner, uint64_t* address) {
  *address = map_shared(iova, size, owner);
  return *address != 0 ? OMN_SUCCESS : OMN_ERR_BADADDRESS;
}

bool unmap(uint64_t address, Owner owner) {
  return mappings.remove_if([&](const Mapping& mapping) {
    return mapping.owner == owner && address - mapping.pages.address() < mapping.pages.size();
  });
}

}  // namespace

void set_shared_contents(ByteView contents) {
  page_contents = contents.first(std::min<size_t>(contents.size(), kPageSize));
}

uint32_t map_shared(uint64_t iova, uint64_t size, Owner owner) {
  constexpr size_t kMostMappings = 600;
  if (size == 0 || !fits(iova_physical(iova), size, kSharedSize) || mappings.size() > kMostMappings)
    return 0;
  const Block& pages =
      mappings.emplace_back(align_up(iova % kPageSize + size, kPageSize), owner).pages;
  for (size_t offset = 0; offset < pages.size(); offset += kPageSize)
    std::ranges::copy(page_contents, &pages[offset]);
  return pages.address();
}

size_t unmap_all(Owner owner) {
  return mappings.remove_if([&](const Mapping& mapping) { return mapping.owner == owner; });
}

uint32_t first_process_mapping() {
  const auto found = std::ranges::find(mappings, Owner::Process, &Mapping::owner);
  return found == mappings.end() ? 0 : found->pages.address();
}

invoke_process& renew_process() {
  invoke_process*& process = current_process()->invoke;
  for (const uint64_t start : std::exchange(records, {}))
    static_cast<void>(ravix_invoke_mmap_destroy(*process, start, 0, nullptr));
  ravix_invoke_process_destroy(process);
  unmap_all(Owner::Process);
  require(ravix_invoke_process_create(&process) == OMN_SUCCESS, "a process can be made");
  return *process;
}

// The build sends the shell's calls here. Unlike a user PD, this one may map for a call.
extern "C" {

decltype(ravix_invoke_mmap_create) real_mmap_create;
int noted_mmap_create(invoke_process& process, int fd, uint32_t flags, uint64_t caller_address,
                      std::span<const PageEntry> pages, uint64_t* start) {
  const int code = real_mmap_create(process, fd, flags, caller_address, pages, start);
  if (code == OMN_SUCCESS) records.push_back(*start);
  return code;
}

int map_for_process(int, uint64_t iova, uint64_t, uint64_t size, uint32_t, uint32_t, uint32_t,
                    uint64_t* address) {
  return map(iova, size, Owner::Process, address);
}

int unmap_for_process(int, uint64_t address, uint64_t) {
  return unmap(address, Owner::Process) ? OMN_SUCCESS : OMN_ERR_NOMAPPING;
}

int map_for_call(int, uint64_t iova, uint64_t, uint64_t size, uint32_t, uint32_t, int,
                 uint64_t* address) {
  return map(iova, size, Owner::Call, address);
}

int unmap_for_call(uint64_t address, uint64_t, int) {
  require(unmap(address, Owner::Call), "the shell unmaps only what it has mapped");
  return OMN_SUCCESS;
}

}  // extern "C"
}  // namespace ravix::fuzz
