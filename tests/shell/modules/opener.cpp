#include "modules/opener.h"

#include <cstdio>

#include "base/log.h"
#include "idl/skeleton.h"
#include "rtld/dl.h"
#include "rtld_services/services.h"
#include "test_module.h"

namespace ravix::test::opener {
namespace {

int run(uint32_t way, const char* name, std::span<const uint8_t> file, std::span<char> error) {
  RAVIX_LOG(ZAL_LOG_HIGH, "opening %s", name);
  platform_set_memio_support(way == kMapped);
  void* module = way == kFromBuffer ? dlopenbuf(name, file.data(), file.size(), RTLD_NOW)
                                    : dlopen(name, RTLD_NOW);
  snprintf(error.data(), error.size(), "%s", module ? "" : dlerror_text().data());
  if (!module) return OMN_ERR_LOADFAILED;

  const auto probe = reinterpret_cast<int (*)()>(dlsym(module, "probe"));
  const int result = probe ? probe() : OMN_ERR_NOSYMBOL;
  dlclose(module);
  return result;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args, idl::on(kRun, run));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::opener
