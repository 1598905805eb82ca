// A test module whose every call makes the linker read later modules through the file calls.
#include "rtld_services/services.h"
#include "test_module.h"

namespace ravix::test {
namespace {

const TestModule kModule("load_by_path", [](uint32_t, remote_arg*) {
  platform_set_memio_support(0);
  return OMN_SUCCESS;
});

}  // namespace
}  // namespace ravix::test
