#include "rtld_services/services.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "kavo/memory.h"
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

}  // namespace
}  // namespace ravix
