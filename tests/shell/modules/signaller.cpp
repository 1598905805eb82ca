#include "modules/signaller.h"

#include "dspsignal/dspsignal.h"
#include "idl/skeleton.h"
#include "test_module.h"

namespace ravix::test::signaller {
namespace {

int create(uint32_t id) { return dspsignal_create(DSPSIGNAL_DOMAIN_CPU, id, 0); }

int skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args, on(kCreate, create),
                       on(kSignal, dspsignal_signal, DSPSIGNAL_DOMAIN_CPU),
                       on(kWait, dspsignal_wait, DSPSIGNAL_DOMAIN_CPU));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::signaller
