// The platform library "zintmsgd", and the interfaces that start and stop forwarding.
#include "mod_table/library.h"
#include "ZAL_utils/logging.h"
#include "ZAL_utils/utils.h"
#include "base/arithmetic.h"
#include "base/lock.h"
#include "idl/skeleton.h"
#include "interfaces/zintmsgd.h"
#include "ravix_process/process.h"
#include "ring.h"
#include "sink.h"
#include "slot_queue.h"
#include "zintmsgd/zintmsgd.h"

namespace ravix {
namespace {

using namespace zintmsgd;

constexpr int32_t kDefaultQueueSize = 8192;

// Held for the whole of a start or a stop, with their reverse calls. The sink never takes it.
constinit Mutex lifecycle_mutex;

int zintmsgd_zint_init(int32_t heapid, uint32_t ion_flags, uint32_t /*filter*/, int32_t buf_size,
                       uint32_t* buff_addr) {
  if (ion_flags == 0 || std::cmp_less(buf_size, sizeof(zintmsgd_msg_slot)))
    return fail(OMN_ERR_BADPARM);
  if (get_process_id() == 0) return OMN_SUCCESS;

  const LoanRequest request{heapid, ion_flags, static_cast<uint32_t>(buf_size)};
  uint64_t address = 0;
  ScopedLock lock(lifecycle_mutex);
  if (!slot_queue::is_on() && slot_queue::start(request, address) != OMN_SUCCESS)
    return fail(OMN_ERR_NOINSTANCE);
  *buff_addr = static_cast<uint32_t>(address);
  return OMN_SUCCESS;
}

int zintmsgd_zint_init2() {
  uint32_t unused = 0;
  return zintmsgd_zint_init(0, zintmsgd_zint::kDefaultIonFlags, 0, kDefaultQueueSize, &unused);
}

int zintmsgd_zint1_init3(remote_handle64 handle, int32_t heapid, uint32_t ion_flags,
                         uint32_t filter, int64_t buf_size, uint64_t* buff_addr) {
  if (handle == 0 || ion_flags == 0) return fail(OMN_ERR_BADPARM);
  if (std::cmp_less_equal(buf_size, sizeof(RingOffset)) || !fits_u32(buf_size))
    return fail(OMN_ERR_BADPARM);

  const LoanRequest request{heapid, ion_flags, static_cast<uint32_t>(buf_size)};
  ScopedLock lock(lifecycle_mutex);
  if (!ring::is_on() && ring::start(request, filter, *buff_addr) != OMN_SUCCESS)
    return fail(OMN_ERR_NOINSTANCE);
  return OMN_SUCCESS;
}

int zintmsgd_zint1_wait(uint64_t* bytes_to_read) {
  *bytes_to_read = ring::wait();
  return OMN_SUCCESS;
}

int zintmsgd_zint_skel_invoke(uint32_t sc, remote_arg* args) {
  using namespace zintmsgd_zint;
  return idl::dispatch(sc, args,  //
                       on(kInit, zintmsgd_zint_init), on(kInit2, zintmsgd_zint_init2),
                       on(kDeinit, zintmsgd_zint_deinit));
}

int zintmsgd_zint1_skel_handle_invoke(remote_handle64 handle, uint32_t sc, remote_arg* args) {
  using namespace zintmsgd_zint1;
  return idl::dispatch(sc, args,  //
                       on(idl::kOpen, idl::succeed), on(idl::kClose, idl::succeed),
                       on(kInit2, zintmsgd_zint_init2), on(kDeinit, zintmsgd_zint_deinit),
                       on(kInit3, zintmsgd_zint1_init3, handle), on(kWait, zintmsgd_zint1_wait));
}

int zintmsgd_init() {
  return start_with_mod_table([] {
    ScopeExit release([] { pl_lib_deinit(_pl_ZAL_utils); });
    if (pl_lib_init(_pl_ZAL_utils) != OMN_SUCCESS) return fail(OMN_ERR_NOTREADY);
    RAVIX_TRY(mod_table_register_static(zintmsgd_zint::kName, zintmsgd_zint_skel_invoke));
    RAVIX_TRY(mod_table_register_const_handle1(kZintmsgd1Handle, kZintmsgd1Handle, "zintmsgd_zint1",
                                               zintmsgd_zint1_skel_handle_invoke));
    RAVIX_TRY(ZAL_debug_hook_add(zintmsgd_ZAL_debug_hook, nullptr, zal_debug_hook_slot::Forward));
    release.dismiss();
    return OMN_SUCCESS;
  });
}

// The slot queue's worker has gone by now: the main loop's end stops it.
void zintmsgd_deinit() {
  ScopedLock lock(lifecycle_mutex);
  ring::stop();
  lock.unlock();
  ZAL_debug_hook_remove(zintmsgd_ZAL_debug_hook, nullptr, zal_debug_hook_slot::Forward);
  pl_lib_deinit(_pl_ZAL_utils);
  pl_lib_deinit(_pl_mod_table);
}

}  // namespace

int zintmsgd_zint_deinit() {
  ScopedLock lock(lifecycle_mutex);
  // A slot queue that the ring has pushed aside takes over again, unless this is the end.
  if (!ring::is_on() || process_marked_exiting()) slot_queue::stop();
  ring::stop();
  return OMN_SUCCESS;
}

void zintmsgd_exit_begins() { slot_queue::stop_waiting(); }

void zintmsgd_zint_deinit_after_crash() {
  zintmsgd_enter_crash();
  ring::abandon();
  slot_queue::abandon();
}

int zintmsgd_get_filter(uint32_t* filter) {
  // Without any way on nothing is forwarded; the slot queue forwards but has no filter.
  if (!ring::is_on()) return fail(slot_queue::is_on() ? OMN_ERR_NOINSTANCE : OMN_ERR_EXITING);
  if (ring::filter() == 0) return fail(OMN_ERR_BADSTATE);
  *filter = ring::filter();
  return OMN_SUCCESS;
}

RAVIX_SKELETON_SYMBOLS(zintmsgd_zint);
RAVIX_SESSION_SKELETON_SYMBOLS(zintmsgd_zint1);
RAVIX_PLATFORM_LIBRARY(zintmsgd, zintmsgd_init, zintmsgd_deinit)

}  // namespace ravix
