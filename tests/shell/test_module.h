// A module that is linked into ravix_test_shell, where tests open it by name:
//
//   int counter_skel_invoke(uint32_t sc, remote_arg* args) { return idl::dispatch(sc, args, ...); }
//   const TestModule kModule("counter", counter_skel_invoke);
//
// Its interface definition goes in a header beside it, which tests include as "modules/counter.h".
// Unlike a real module it may use all of the shell, the host layer and the C++ library; but its
// new is the host's, whose blocks have no DSP address, while malloc is the shell's heap, as in a
// real module.
#pragma once

#include "remote.h"

namespace ravix::test {

class TestModule {
 public:
  TestModule(const char* name, skel_invoke_fn invoke);
  // With sessions; the URI is a RAVIX_SESSION_URI.
  TestModule(const char* uri, skel_handle_invoke_fn invoke);
};

}  // namespace ravix::test
