// The platform libraries of the image. Each getter is defined by its library's component.
#pragma once

#include "platform_libs/platform_libs.h"

namespace ravix {

pl_lib_record* _pl_ZAL_utils();
pl_lib_record* _pl_ZAL_diag();
pl_lib_record* _pl_zintmsgd();
pl_lib_record* _pl_listener();
pl_lib_record* _pl_platform_oxi();
pl_lib_record* _pl_sigverify();
pl_lib_record* _pl_rpcversion();
pl_lib_record* _pl_ravix_dspqueue();
pl_lib_record* _pl_u2g_client();
pl_lib_record* _pl_perf();
pl_lib_record* _pl_platform_fs_oxi_stub();
pl_lib_record* _pl_rtld();
pl_lib_record* _pl_oemconfig();
pl_lib_record* _pl_platform_fs();
pl_lib_record* _pl_ravix_exception();
pl_lib_record* _pl_zint_ps();
pl_lib_record* _pl_zal_uproc();
pl_lib_record* _pl_ravix_smd();
pl_lib_record* _pl_ravix_uprocess();
pl_lib_record* _pl_ravix_invoke();
pl_lib_record* _pl_ravix_mem();
pl_lib_record* _pl_mod_table();
pl_lib_record* _pl_ZAL_pool();
pl_lib_record* _pl_gpls();
pl_lib_record* _pl_remotectl();
pl_lib_record* _pl_ravix_ntf();

}  // namespace ravix
