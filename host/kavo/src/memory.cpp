// Kavo's pools and mappings.
#include "kavo/memory.h"

#include <atomic>
#include <string_view>

#include "address_space_state.h"
#include "dsp_ptr.h"
#include "immortal.h"
#include "kavo_host/boot.h"
#include "wire/iova.h"

namespace ravix::kavo_host {
namespace {

struct RamHolder {
  std::once_flag chosen;
  std::optional<chip::Ram> ram;
};

// A thread adds pages because its mapping found no room. Its retry goes there, and so leaves no
// loan behind that nothing uses.
constinit thread_local uint64_t last_added_iova = 0;

uint64_t map_memory(Pool pool, uint64_t size, uint32_t perm, uint32_t requested) {
  bool pool_is_full = false;
  const uint32_t address =
      address_space().map_from_pool(pool, size, perm, requested, last_added_iova, pool_is_full);
  if (address != 0) return address;
  return pool_is_full ? KAVO_EMEM : KAVO_EFAILED;
}

}  // namespace

void adopt_ram(chip::Ram ram) {
  auto& holder = immortal<RamHolder>();
  std::call_once(holder.chosen, [&] { holder.ram = std::move(ram); });
}

const chip::Ram& ram() {
  auto& holder = immortal<RamHolder>();
  std::call_once(holder.chosen,
                 [&] { holder.ram = chip::Ram::create(chip::kAppsMemory, "ravix-ram"); });
  return *holder.ram;
}

// As the kernel's driver on a device would, this refuses pages that are not the application's to
// lend, or that the PD or the host holds already: the DSP's own memory, a heap section, another
// loan in the pool, the channel. From here on the pages are the PD's alone. The shell maps
// whatever the pool hands out, and an unmapping wipes the pages.
int pool_add_pages(chip::Extent extent) {
  extent = whole_pages(extent);
  if (extent.size == 0 || !chip::is_application_memory(extent)) return KAVO_EINVALID;
  if (!address_space().add_to_pool(kHlosPool, extent)) return KAVO_EEXISTS;
  last_added_iova = extent.address;
  return KAVO_EOK;
}

int pool_remove_pages(chip::Extent extent) {
  return address_space().remove_from_pool(kHlosPool, whole_pages(extent)) ? KAVO_EOK
                                                                          : KAVO_EINVALID;
}

}  // namespace ravix::kavo_host

using namespace ravix;
using namespace ravix::kavo_host;

int kavo_mem_pool_attach(const char* name, kavo_mem_pool_t* pool) {
  constexpr std::pair<std::string_view, Pool> kNamedPools[] = {{KAVO_POOL_HLOS, kHlosPool},
                                                               {KAVO_POOL_ISLAND, kIslandPool},
                                                               {KAVO_POOL_PRELOAD, kPreloadPool}};
  for (const auto& [pool_name, named_pool] : kNamedPools) {
    if (pool_name != name) continue;
    *pool = named_pool;
    return KAVO_EOK;
  }
  return KAVO_ENOTFOUND;
}

uint64_t kavo_mem_mmap4(int /*client*/, kavo_mem_pool_t pool, kavo_mem_region_t* /*region*/,
                        uint64_t address, uint64_t length, uint32_t perm, uint32_t flags,
                        int /*fd*/, uint64_t /*offset*/, uint32_t /*reserved*/) {
  if (pool == KAVO_POOL_DEFAULT) pool = kDefaultPool;
  if (pool < 0 || pool >= kPoolCount || length == 0 || length > UINT32_MAX ||
      address > UINT32_MAX) {
    return KAVO_EINVALID;
  }
  const uint64_t size = whole_pages({0, length}).size;
  const auto requested = static_cast<uint32_t>(address);
  if (perm != KAVO_PERM_NONE) {
    const uint64_t result = map_memory(static_cast<Pool>(pool), size, perm, requested);
    const bool was_a_hint = requested != 0 && !(flags & KAVO_MAP_FIXED);
    if (result != KAVO_EFAILED || !was_a_hint) return result;
    return map_memory(static_cast<Pool>(pool), size, perm, 0);
  }
  const uint32_t reserved = address_space().reserve(size, requested);
  return reserved != 0 ? reserved : KAVO_EFAILED;
}

int kavo_mem_munmap(void* address, size_t length) {
  return kavo_mem_munmap4(0, reinterpret_cast<uintptr_t>(address), length, 0);
}

int kavo_mem_munmap4(int /*client*/, uint64_t address, uint64_t length, uint32_t flags) {
  if (address > UINT32_MAX || address % KAVO_PAGE_SIZE != 0 || length == 0) return KAVO_EINVALID;
  const bool done = flags & KAVO_MAP_VA_ONLY
                        ? address_space().unreserve(static_cast<uint32_t>(address))
                        : address_space().unmap(whole_pages({address, length}));
  return done ? KAVO_EOK : KAVO_EINVALID;
}

int kavo_mem_mprotect(const void* address, size_t length, uint32_t perm) {
  if (!is_dsp_address(address)) return KAVO_EINVALID;
  const chip::Extent pages = whole_pages({dsp_address(address), length});
  return length == 0 || address_space().protect(pages, perm) ? KAVO_EOK : KAVO_EINVALID;
}

int kavo_lookup_physaddr_64_2(uint64_t address, int /*pid*/, uint64_t* physical,
                              uint8_t* stream_id) {
  if (address > UINT32_MAX) return KAVO_EINVALID;
  const std::optional<Mapping> mapping = find_mapping(static_cast<uint32_t>(address));
  if (!mapping || mapping->iova == 0) return KAVO_ENOTFOUND;
  *physical = iova_physical(mapping->iova) + (address - mapping->address);
  *stream_id = iova_stream_id(mapping->iova);
  return KAVO_EOK;
}

void* sys_sbrk(int increment) {
  static std::atomic_flag handed_over;
  if (increment != 1 || handed_over.test_and_set()) return nullptr;
  const uint32_t size = settings().initial_heap_size;
  const uint64_t address =
      kavo_mem_mmap4(0, KAVO_POOL_DEFAULT, nullptr, 0, size, KAVO_PERM_READ | KAVO_PERM_WRITE,
                     KAVO_MAP_ANONYMOUS, -1, 0, 0);
  if (address < KAVO_PAGE_SIZE) return nullptr;
  auto* region = dsp_pointer<uint32_t>(static_cast<uint32_t>(address));
  *region = size;
  return region;
}
