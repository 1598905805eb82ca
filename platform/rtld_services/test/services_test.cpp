#include "rtld_services/services.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "dsp_ptr.h"
#include "kavo/memory.h"
#include "omn_errors.h"
#include "ravix_heap/user_heap.h"
#include "rtld_services/mapping_backends.h"

namespace ravix {
namespace {

TEST(LinkerServices, TheOemConfigurationIsNeverMappedWhole) {
  EXPECT_EQ(platform_get_memio_support("oemconfig.so"), 0);
  EXPECT_EQ(platform_get_memio_support("./oemconfig.so.1"), 0);
  EXPECT_EQ(platform_get_memio_support("oemconfig.so/libx.so"), 1);
}

TEST(LinkerServices, AnEmptyOrWritableFileMappingIsRefused) {
  errno = 0;
  EXPECT_EQ(sys_mmap(0, 0, KAVO_PERM_READ, 0, -1, 0), kMapFailed);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(sys_mmap(0, 1, KAVO_PERM_READ | KAVO_PERM_WRITE, 0, 3, 0), kMapFailed);
  EXPECT_EQ(errno, 48);
}

TEST(LinkerServices, OnlyListedNamesAreReplacedOrRefused) {
  constexpr uint32_t kUntouched = 0x5a5a5a5a;
  uint32_t replacement = kUntouched;
  EXPECT_EQ(sym_override("libm.so", "strlen", 0, &replacement), OMN_ERR_NOTFOUND);
  EXPECT_EQ(replacement, kUntouched);
  EXPECT_EQ(sym_override("libm.so", "malloc", 0, &replacement), OMN_SUCCESS);
  EXPECT_EQ(replacement, dsp_address(&userHeap_malloc));

  EXPECT_EQ(sym_blacklists("munmap"), OMN_SUCCESS);
  EXPECT_EQ(sym_blacklists("mmap2"), OMN_ERR_NOTFOUND);
  EXPECT_EQ(ravix_migrate_cpz(1), OMN_ERR_UNSUPPORTED);
}

}  // namespace
}  // namespace ravix
