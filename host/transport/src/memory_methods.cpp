/*
 * Unpacks each memory method's words in their fixed order, checks the range they name, and passes
 * it to the host's pool, mapping or protection calls. Ranges to unmap, protect or write to must
 * lie within one existing mapping of the chip's RAM; a new mapping must lie in application memory.
 */
#include "memory_methods.h"

#include <cstring>
#include <optional>

#include "chip/ram.h"
#include "kavo/memory.h"
#include "kavo_host/address_space.h"
#include "omn_errors.h"

namespace ravix::transport {
namespace {

using kavo_host::Words;

// Only one pool takes lent memory.
std::optional<chip::Extent> pool_extent(Words words) {
  kavo_mem_pool_t lent_pool;
  if (kavo_mem_pool_attach(KAVO_POOL_HLOS, &lent_pool) != KAVO_EOK) return {};
  if (words.i32() != lent_pool) return {};
  // Braces evaluate left to right, so the address is read before the length.
  return chip::Extent{words.u64(), words.u32()};
}

// Whether one mapping of the chip's RAM holds the whole range.
bool is_shared_memory(uint64_t address, uint32_t length) {
  if (address > UINT32_MAX) return false;
  const auto mapping = kavo_host::find_mapping(static_cast<uint32_t>(address));
  // The sum is 64-bit and cannot wrap. With a mapping at 0x10000 of size 0x2000, address 0x11000
  // passes with length 0x1000 (0x2000 <= 0x2000) and fails with 0x1001.
  return mapping && mapping->iova != 0 && address + length - mapping->address <= mapping->size;
}

}  // namespace

int add_pool_pages(Words words) {
  const auto extent = pool_extent(words);
  if (!extent) return OMN_ERR_POOLATTACH;
  return kavo_host::pool_add_pages(*extent) == KAVO_EOK ? OMN_SUCCESS : OMN_ERR_BADPARM;
}

int remove_pool_pages(Words words) {
  const auto extent = pool_extent(words);
  if (!extent) return OMN_ERR_POOLATTACH;
  return kavo_host::pool_remove_pages(*extent) == KAVO_EOK ? OMN_SUCCESS : OMN_ERR_INUSE;
}

int remote_map(Words words) {
  words.u32();
  const uint64_t requested = words.u64();
  const uint64_t length = words.u64();
  const uint64_t iova = words.u64();
  uint32_t* const address = words.pointer<uint32_t>();
  // DSP addresses have 32 bits; a larger request would be cut short by the cast below.
  if (!address || requested > UINT32_MAX) return OMN_ERR_BADPARM;

  // The module gets it as the application's memory.
  *address = 0;
  if (!chip::is_application_memory({iova, length})) return OMN_ERR_MAPFAILED;
  *address = kavo_host::map_physical({iova, length}, KAVO_PERM_READ | KAVO_PERM_WRITE,
                                     static_cast<uint32_t>(requested));
  return *address != 0 ? OMN_SUCCESS : OMN_ERR_MAPFAILED;
}

int remote_unmap(Words words) {
  words.u32();
  const uint32_t address = words.u32();
  // The length serves this check alone; the unmap goes by the address.
  if (!is_shared_memory(address, words.u32())) return OMN_ERR_NOMAPPING;
  return kavo_host::unmap_containing(address) ? OMN_SUCCESS : OMN_ERR_UNMAPFAILED;
}

int remote_protect(Words words) {
  const uint32_t address = words.u32();
  const uint32_t length = words.u32();
  if (!is_shared_memory(address, length)) return OMN_ERR_NOMAPPING;
  const int result = kavo_mem_mprotect(dsp_pointer(address), length, words.u32());
  return result == KAVO_EOK ? OMN_SUCCESS : OMN_ERR_BADPERMISSION;
}

// The target is the original's address plus an offset: 0x20000000 with offset 0x40 and length 0x80
// writes 0x20000040 to 0x200000BF. A sum that wraps round 64 bits comes out below the original and
// is refused.
int commit_copy(Words words) {
  const void* const copy = words.pointer<const void>();
  const uint32_t length = words.u32();
  const uint64_t original = words.u64();
  words.u32();  // the original's size leaves out its page offset, so the mapping is the bound
  const uint64_t target = original + words.u32();
  if (!copy || target < original || !is_shared_memory(target, length)) return OMN_ERR_BADADDRESS;

  std::memcpy(dsp_pointer(static_cast<uint32_t>(target)), copy, length);
  return OMN_SUCCESS;
}

}  // namespace ravix::transport
