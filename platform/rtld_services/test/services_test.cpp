#include "rtld_services/services.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/principal.h"
#include "dsp_ptr.h"
#include "kavo/memory.h"
#include "omn_errors.h"
#include "platform_libs/libraries.h"
#include "ravix_heap/user_heap.h"
#include "rtld_services/mapping_backends.h"
#include "support/log_capture.h"

namespace ravix {
namespace {

// The linker and the libraries that "rtld" starts, as the test would have them answer.
struct Start {
  int linker = 1;
  pl_lib_getter failing = nullptr;
  int code = 0;
  std::vector<pl_lib_getter> started;
} start;

}  // namespace

extern "C" {
int __real__ZN5ravix11pl_lib_initEPFPNS_13pl_lib_recordEvE(pl_lib_getter library);

int __wrap__ZN5ravix12dlinitex_pieEiPKPKcPKNS_9rtld_vtblEj(int, const char* const*,
                                                           const rtld_vtbl*, uint32_t) {
  return start.linker;
}

int __wrap__ZN5ravix11pl_lib_initEPFPNS_13pl_lib_recordEvE(pl_lib_getter library) {
  if (library != _pl_platform_fs && library != _pl_sigverify && library != _pl_perf)
    return __real__ZN5ravix11pl_lib_initEPFPNS_13pl_lib_recordEvE(library);
  start.started.push_back(library);
  return library == start.failing ? start.code : OMN_SUCCESS;
}
}

namespace {

TEST(LinkerStart, TheLineNamesTheLinkerOrTheLibraryThatFailed) {
  const struct {
    int linker;
    pl_lib_getter failing;
    int result;
    std::vector<pl_lib_getter> started;
    const char* line;  // nullptr for none
  } cases[] = {
      {0, nullptr, 1, {}, "Error 1 : RTLD initialization failed\n"},
      {2, nullptr, 1, {}, "Error 1 : RTLD initialization failed\n"},
      {1,
       _pl_sigverify,
       OMN_ERR_ALREADY,
       {_pl_platform_fs, _pl_sigverify},
       "Error 8000041a : RTLD initialization failed\n"},
      {1, nullptr, OMN_SUCCESS, {_pl_platform_fs, _pl_sigverify, _pl_perf}, nullptr},
  };
  for (const auto& [linker, failing, result, started, line] : cases) {
    SCOPED_TRACE(linker);
    const test::LogCapture log;
    start = {.linker = linker, .failing = failing, .code = result};
    EXPECT_EQ(_pl_rtld()->init(), result);
    EXPECT_EQ(start.started, started);

    std::vector<std::string> lines;
    for (const test::LogCapture::Line& logged : log.lines()) {
      if (logged.message.find("RTLD") == std::string::npos) continue;
      EXPECT_EQ(logged.level, ZAL_LOG_ERROR);
      EXPECT_EQ(logged.file, "ravix_dsp_process_user");
      EXPECT_EQ(logged.line, 252);
      lines.push_back(logged.message);
    }
    EXPECT_EQ(lines, line ? std::vector<std::string>{line} : std::vector<std::string>{});
  }
}

// The device's own load reads the device's files, whatever their names; no other open is told so by
// a name.
TEST(LinkerServices, OnlyTheDevicesOwnLoadIsNeverMappedWhole) {
  for (const char* path : {"oemconfig.so", "./oemconfig.so", "./libsection_name.so"}) {
    {
      const WorkingFor device(Principal::kDevice);
      ASSERT_TRUE(device.engaged());
      EXPECT_EQ(platform_get_memio_support(path), 0) << path;
    }
    EXPECT_EQ(platform_get_memio_support(path), 1) << path;
  }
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
