// Tells the application processor which platform and which chip it is talking to.
#include "ZAL/std.h"
#include "drivers/root_pd.h"
#include "idl/skeleton.h"
#include "interfaces/rpcversion.h"
#include "mod_table/library.h"

namespace ravix {
namespace {

constexpr char platform_version[] =
    "ravix-1.0.0;"
    "source=ravix/dsp/user-process-shell/release/v1.0/;"
    "change=0000000000000000000000000000000000000001";
// 12 + 50 + 47 characters and the terminating null make 110, so an edit that changes the length of
// the text stops the build.
static_assert(sizeof platform_version == 110);

// A buffer that is too short gets a truncated, terminated text and still success: 6 bytes receive
// "ravix". An empty one is left alone.
int rpcversion1_get(std::span<char> version) {
  if (!version.empty())
    std_strlcpy(version.data(), platform_version, static_cast<int>(version.size()));
  return OMN_SUCCESS;
}

int rpcversion1_getSerialNum(uint32_t* serial) {
  *serial = SecHWIO_GetSerialNumber();
  return OMN_SUCCESS;
}

int rpcversion1_getSerialAndOEMId(uint32_t* serial, uint16_t* oem_id) {
  *serial = SecHWIO_GetSerialNumber();
  *oem_id = SecHWIO_GetOEMID();
  return OMN_SUCCESS;
}

// The session handle is ignored, because no method keeps state between calls; opening and closing
// therefore have nothing to set up or release.
int rpcversion1_skel_handle_invoke(remote_handle64, uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args,  //
                       on(idl::kOpen, idl::succeed), on(idl::kClose, idl::succeed),
                       on(rpcversion1::kGet, rpcversion1_get),
                       on(rpcversion1::kGetSerialNum, rpcversion1_getSerialNum),
                       on(rpcversion1::kGetSerialAndOemId, rpcversion1_getSerialAndOEMId));
}

// Registered under a URI rather than a constant handle, so callers reach it by opening that name.
int rpcversion_register() {
  return start_with_mod_table(
      [] { return mod_table_register_static1(rpcversion1::kUri, rpcversion1_skel_handle_invoke); });
}

// Gives back the module table reference that goes with the registration's start.
void rpcversion_deregister() { pl_lib_deinit(_pl_mod_table); }

}  // namespace

RAVIX_SESSION_SKELETON_SYMBOLS(rpcversion1);
RAVIX_PLATFORM_LIBRARY(rpcversion, rpcversion_register, rpcversion_deregister)

}  // namespace ravix
