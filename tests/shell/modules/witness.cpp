#include "modules/witness.h"

#include <algorithm>
#include <atomic>

#include "idl/skeleton.h"
#include "kavo/system.h"
#include "test_module.h"

namespace ravix::test::witness {
namespace {

std::atomic<uint32_t> visits;

int count_visits(uint32_t* count) {
  *count = visits;
  return OMN_SUCCESS;
}

int work(uint32_t microseconds, int32_t result, std::span<uint8_t> output) {
  if (microseconds != 0) kavo_timer_sleep(microseconds);
  std::ranges::fill(output, kFiller);
  return result;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  if (REMOTE_SCALARS_METHOD(sc) != kVisit)
    return idl::dispatch(sc, args, idl::on(kVisits, count_visits), idl::on(kWork, work));
  ++visits;
  return OMN_SUCCESS;
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::witness
