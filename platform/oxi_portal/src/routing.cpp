// The way of one invocation: straight to the operating system, or through the portal.
#include <algorithm>

#include "ZAL/std.h"
#include "base/error.h"
#include "channel.h"
#include "mbclient.h"
#include "oxi_portal/u2g_client.h"

// The build binds these names to Kavo's own entries.
extern "C" decltype(kavo_oxi_ohi3) __real_kavo_oxi_ohi3;
extern "C" decltype(kavo_oxi_ohi4) __real_kavo_oxi_ohi4;
extern "C" decltype(kavo_oxi_ohi5) __real_kavo_oxi_ohi5;
extern "C" decltype(kavo_oxi_ohi6) __real_kavo_oxi_ohi6;
extern "C" decltype(kavo_oxi_ohi7) __real_kavo_oxi_ohi7;
extern "C" decltype(kavo_oxi_ohi8) __real_kavo_oxi_ohi8;
extern "C" decltype(kavo_oxi_ohi9) __real_kavo_oxi_ohi9;
extern "C" decltype(kavo_oxi_ohi10) __real_kavo_oxi_ohi10;
extern "C" decltype(kavo_oxi_ohi11) __real_kavo_oxi_ohi11;
extern "C" decltype(kavo_oxi_ohi12) __real_kavo_oxi_ohi12;

namespace ravix {
namespace portal {

constinit Channel gchan;

namespace {

constexpr int kForwardedNameSize = 129;

int invoke_directly(int client, int handle, uint32_t method, std::span<const uint32_t> w) {
  switch (w.size()) {
    case 0:
      return __real_kavo_oxi_ohi3(client, handle, method);
    case 1:
      return __real_kavo_oxi_ohi4(client, handle, method, w[0]);
    case 2:
      return __real_kavo_oxi_ohi5(client, handle, method, w[0], w[1]);
    case 3:
      return __real_kavo_oxi_ohi6(client, handle, method, w[0], w[1], w[2]);
    case 4:
      return __real_kavo_oxi_ohi7(client, handle, method, w[0], w[1], w[2], w[3]);
    case 5:
      return __real_kavo_oxi_ohi8(client, handle, method, w[0], w[1], w[2], w[3], w[4]);
    case 6:
      return __real_kavo_oxi_ohi9(client, handle, method, w[0], w[1], w[2], w[3], w[4], w[5]);
    case 7:
      return __real_kavo_oxi_ohi10(client, handle, method, w[0], w[1], w[2], w[3], w[4], w[5],
                                   w[6]);
    case 8:
      return __real_kavo_oxi_ohi11(client, handle, method, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                   w[7]);
    case 9:
      return __real_kavo_oxi_ohi12(client, handle, method, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                   w[7], w[8]);
    default:
      return OMN_ERR_BADPARM;
  }
}

bool is_tracked(int handle) {
  ScopedLock lock(gchan.mutex);
  return gchan.handles.contains(handle);
}

}  // namespace

int u2g_client_handle_invoke(int handle, uint32_t method, std::span<const uint32_t> words) {
  if (!gchan.started) return fail(OMN_ERR_EXITING);
  if (words.size() > KAVO_OXI_MAX_WORDS) return fail(OMN_ERR_BADPARM);
  gchan.portal_calls.count();

  Request request{.handle = handle, .method = method};
  std::copy(words.begin(), words.end(), request.words);

  // The server reads a name without knowing its length, so it gets a buffer of a fixed size.
  char name[kForwardedNameSize] = {};
  if (method == KAVO_OXI_METHOD_OPEN && request.words[0] != 0) {
    std_strlcpy(name, dsp_pointer<const char>(request.words[0]), sizeof name);
    request.words[0] = dsp_address(name);
  } else if (method == KAVO_OXI_METHOD_CLOSE) {
    u2g_reset_client_handle_locked(handle);
  }

  int result = 0;
  RAVIX_TRY(mbclient_invoke(*gchan.client, request, words.size(), result));
  return result;
}

}  // namespace portal

int u2g_invoke(int client, int handle, uint32_t method, std::span<const uint32_t> words) {
  using namespace portal;
  if (!gchan.bypass.load(std::memory_order_relaxed)) {
    const bool started = gchan.started.load(std::memory_order_acquire);
    if (started && is_tracked(handle)) return u2g_client_handle_invoke(handle, method, words);
    (started ? gchan.untracked_calls : gchan.direct_calls).count();
  }
  return invoke_directly(client, handle, method, words);
}

}  // namespace ravix
