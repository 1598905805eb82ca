#include "modules/file_probe.h"

#include <cerrno>

#include "idl/skeleton.h"
#include "platform_fs/backends.h"
#include "test_module.h"

namespace ravix::test::file_probe {
namespace {

int tell(int result, Outcome* outcome) {
  *outcome = {result, result == -1 ? errno : 0};
  return OMN_SUCCESS;
}

template <auto Backend>
constexpr auto transfer = [](int32_t fd, auto bytes, int32_t length, Outcome* outcome) {
  return tell(Backend(fd, bytes.empty() ? nullptr : bytes.data(), length), outcome);
};

int skel_invoke(uint32_t sc, remote_arg* args) {
  using idl::on;
  return idl::dispatch(
      sc, args, on(kRead, transfer<sys_read>), on(kWrite, transfer<sys_write>),
      on(kOpen, [](auto path, int flags, auto out) { return tell(sys_open(path, flags), out); }),
      on(kLength, [](int fd, auto out) { return tell(sys_flen(fd), out); }),
      on(kRemove, [](auto path, auto out) { return tell(sys_remove(path), out); }),
      on(kStat, [](auto path, auto out, uint32_t* size) {
        FileStatus status{};
        tell(sys_stat(path, &status), out);
        *size = status.size;
        return OMN_SUCCESS;
      }));
}

const TestModule kModule("file_probe", skel_invoke);

}  // namespace
}  // namespace ravix::test::file_probe
