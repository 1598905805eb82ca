#include "modules/borrower.h"

#include <utility>

#include "ZAL/apps_mem.h"
#include "ZAL/mmap.h"
#include "drivers/mapping.h"
#include "idl/skeleton.h"
#include "kavo/memory.h"
#include "test_module.h"
#include "wire/mapping.h"

namespace ravix::test::borrower {
namespace {

constexpr uint32_t kReadWrite = KAVO_PERM_READ | KAVO_PERM_WRITE;

int borrow(uint32_t flags, int64_t length, uint64_t* theirs, uint64_t* name) {
  return apps_mem_request_map64(0, 0, flags, 0, length, theirs, name);
}

int borrow32(uint32_t flags, int32_t length, uint32_t* name) {
  uint32_t theirs = 0;
  return apps_mem_request_map(0, 0, flags, 0, length, &theirs, name);
}

int share(int32_t fd, int32_t size, uint64_t* address) {
  uint64_t theirs = 0;
  return apps_mem_share_map(fd, size, &theirs, address);
}

int map(uint32_t flags, uint64_t name, uint32_t length, uint64_t* address) {
  if (flags & RAVIX_MAP_ADD_PAGES) {
    return ravix_mmap_validate(-1, name, 0, length, flags, KAVO_CACHE_WRITEBACK, kReadWrite,
                               address);
  }
  *address = name;
  if (flags & kRequestFdBuffer) {
    void* const mapped = ZAL_mmap(nullptr, length, kReadWrite, 0, static_cast<int>(name), 0);
    if (mapped == ZAL_MAP_FAILED) return OMN_ERR_MAPFAILED;
    *address = dsp_address(mapped);
  }
  return OMN_SUCCESS;
}

// A descriptor's mapping is the borrower's to remove, and one that it had the root PD make. The
// application takes back the rest.
int unmap(uint32_t flags, uint64_t address) {
  if (flags & kRequestFdBuffer) return ZAL_munmap(dsp_pointer(address), 1);
  return flags & RAVIX_MAP_ADD_PAGES ? ravix_munmap_va(-1, address, 1) : OMN_SUCCESS;
}

int exchange(uint64_t address, uint8_t value, uint8_t* old) {
  *old = std::exchange(*dsp_pointer<uint8_t>(address), value);
  return OMN_SUCCESS;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  using idl::on;
  return idl::dispatch(
      sc, args, on(kBorrow, borrow), on(kBorrow32, borrow32), on(kShare, share),
      on(kGiveBack, [](uint64_t name) { return apps_mem_request_unmap64(name, 1); }),
      on(kGiveBack32, [](uint32_t name) { return apps_mem_request_unmap(name, 1); }),
      on(kUnshare, [](uint64_t address) { return apps_mem_share_unmap(address, 1); }),
      on(kMap, map), on(kUnmap, unmap), on(kExchange, exchange));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::borrower
