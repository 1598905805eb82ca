#include "process.h"

#include "kavo_host/driver.h"
#include "omn_errors.h"
#include "platform_libs/libraries.h"
#include "sigverify/trust.h"
#include "target.h"
#include "wire/thread_queue.h"

namespace ravix::fuzz {
namespace {

// Those of a real PD, less the ones whose threads would work beside the input.
constexpr pl_lib_getter kLibraries[] = {_pl_ZAL_utils,  _pl_listener, _pl_platform_oxi,
                                        _pl_rpcversion, _pl_rtld,     _pl_zint_ps,
                                        _pl_ravix_smd};

bool transport_up = false;

class IdleDriver : public kavo_host::Driver {
  int invoke(uint32_t method, kavo_host::Words) override {
    const bool asks_for_listener = ThreadQueue{method} == ThreadQueue::Listener;
    return asks_for_listener && !transport_up ? OMN_ERR_EXITING : OMN_SUCCESS;
  }
};

}  // namespace

void start_process() {
  for (const char* name : {kThreadQueueDevice, kKernelMemoryDevice})
    kavo_host::register_driver(name, std::make_shared<IdleDriver>());
  for (const pl_lib_getter library : kLibraries)
    require(pl_lib_init(library) == OMN_SUCCESS, "the shell's libraries start");
  SigVerify_InitTCG();  // there is no OEM configuration to wait for
}

void set_transport_up(bool up) { transport_up = up; }

}  // namespace ravix::fuzz
