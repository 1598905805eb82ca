#include <cstdio>

#include "ZAL/dl.h"
#include "dsp_ptr.h"
#include "idl/skeleton.h"
#include "kavo/system.h"
#include "lifetime.h"
#include "test_modules/linker.h"

namespace ravix::test::linker {
namespace {

int open_module(const char* name, int32_t mode, uint32_t* handle, std::span<char> error) {
  *handle = dsp_address(dlopen(name, mode));
  snprintf(error.data(), error.size(), "%s", *handle ? "" : dlerror());
  return OMN_SUCCESS;
}

int open_buffer(const char* name, std::span<const char> file, uint32_t* handle) {
  *handle = dsp_address(dlopenbuf(name, file.data(), file.size(), RTLD_NOW));
  return *handle ? OMN_SUCCESS : OMN_ERR_LOADFAILED;
}

int close_module(uint32_t handle) {
  return dlclose(dsp_pointer(handle)) == 0 ? OMN_SUCCESS : OMN_ERR_BADHANDLE;
}

int call(uint32_t handle, const char* name, int32_t argument, int32_t* result) {
  const auto function = reinterpret_cast<int (*)(int)>(dlsym(dsp_pointer(handle), name));
  if (!function) return OMN_ERR_NOSYMBOL;
  *result = function(argument);
  return OMN_SUCCESS;
}

int info(uint32_t handle, int32_t request, uint32_t* answer) {
  return dlinfo(dsp_pointer(handle), request, answer) == 0 ? OMN_SUCCESS : OMN_ERR_FAILED;
}

int wait_at_gate(std::span<Gate> gate) {
  constexpr uint64_t kPauseUs = 200;
  ++gate[0].entered;
  while (!gate[0].open) kavo_timer_sleep(kPauseUs);
  TEST_EVENT("released");
  return OMN_SUCCESS;
}

}  // namespace

ZAL_SKELETON(linker) {
  return idl::dispatch(sc, args, idl::on(kOpen, open_module), idl::on(kClose, close_module),
                       idl::on(kCall, call), idl::on(kInfo, info),
                       idl::on(kWaitAtGate, wait_at_gate), idl::on(kOpenBuffer, open_buffer));
}

}  // namespace ravix::test::linker
