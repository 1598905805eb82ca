#include "modules/libraries.h"

#include <string>

#include "idl/skeleton.h"
#include "kavo/system.h"
#include "kavo_host/boot.h"
#include "platform_libs/libraries.h"
#include "test_module.h"

namespace ravix::test::libraries {
namespace {

// Only the start-up thread starts and stops libraries.
std::string started;
std::string stopped;
std::string held_after_start;

template <pl_lib_getter kLibrary>
void watch() {
  static pl_lib_record& record = *kLibrary();
  static const auto init = record.init;
  static const auto deinit = record.deinit;
  record.init = [] {
    const int result = init ? init() : OMN_SUCCESS;
    started.append(" ").append(record.name);
    return result;
  };
  record.deinit = [] {
    stopped.append(" ").append(record.name);
    if (deinit) deinit();
  };
}

template <pl_lib_getter... kLibraries>
struct Watcher {
  Watcher() { (watch<kLibraries>(), ...); }

  // " name=references" for each library that is held.
  static std::string held() {
    std::string text;
    for (const pl_lib_record* record : {kLibraries()...}) {
      if (record->refs != 0)
        text.append(" ").append(record->name).append("=").append(std::to_string(record->refs));
    }
    return text;
  }
};

const Watcher<_pl_ZAL_diag, _pl_ZAL_pool, _pl_ZAL_utils, _pl_gpls, _pl_listener, _pl_mod_table,
              _pl_oemconfig, _pl_perf, _pl_platform_fs, _pl_platform_fs_oxi_stub, _pl_platform_oxi,
              _pl_ravix_dspqueue, _pl_ravix_exception, _pl_ravix_invoke, _pl_ravix_mem,
              _pl_ravix_ntf, _pl_ravix_smd, _pl_ravix_uprocess, _pl_remotectl, _pl_rpcversion,
              _pl_rtld, _pl_sigverify, _pl_u2g_client, _pl_zal_uproc, _pl_zint_ps, _pl_zintmsgd>
    kWatcher;

// Notes what each library holds as soon as the whole start-up list has started.
extern "C" int __real__ZN5ravix7pl_initEv();
extern "C" int __wrap__ZN5ravix7pl_initEv() {
  const int code = __real__ZN5ravix7pl_initEv();
  held_after_start = kWatcher.held();
  return code;
}

int report_at_exit() {
  kavo_host::at_process_exit([](int) {
    kavo_printf("started:%s\n", started.c_str());
    kavo_printf("held after the start:%s\n", held_after_start.c_str());
    kavo_printf("stopped:%s\n", stopped.c_str());
    kavo_printf("held at exit:%s\n", kWatcher.held().c_str());
  });
  return OMN_SUCCESS;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args, idl::on(kReportAtExit, report_at_exit));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::libraries
