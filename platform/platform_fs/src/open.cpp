// From a path and flags to a descriptor.
#include <array>
#include <cstring>
#include <string_view>

#include "apps_std/apps_std.h"
#include "base/error.h"
#include "base/heap.h"
#include "internal.h"
#include "platform_fs/backends.h"
#include "platform_fs/local_files.h"

namespace ravix {
namespace {

using fs::fail_with;

constexpr std::string_view kScheme = "file://";
constexpr char kOptionSeparators[] = "?&";
// The device maker's configuration, whoever opens it by this name.
constexpr std::string_view kOemConfiguration = "oemconfig.so";

// A file, and where the application looks for it.
struct Location {
  const char* name;
  const char* variable = apps_std::kLibraryPathVariable;
  const char* delimiter = apps_std::kLibraryPathDelimiter;
};

// Cuts up `text`, which is what follows the scheme. The name is NULL if there is none.
Location parse_location(char* text) {
  char* rest = nullptr;
  Location location{strtok_r(text, kOptionSeparators, &rest)};
  while (const char* option = strtok_r(nullptr, kOptionSeparators, &rest)) {
    const char* equals = strchr(option, '=');
    if (!equals) continue;
    const std::string_view key(option, equals);
    if (key.starts_with("env")) location.variable = equals + 1;
    if (key.starts_with("delim")) location.delimiter = equals + 1;
  }
  return location;
}

using Mode = std::array<char, sizeof "rb+">;

Mode mode_of(int flags) {
  const int access = flags & kOpenAccessMask;
  const bool writes = access == kOpenWrite || access == kOpenReadWrite;
  const bool replaces = writes && (flags & (kOpenCreate | kOpenTruncate));

  Mode mode{};
  char* next = mode.data();
  *next++ = flags & kOpenAppend ? 'a' : replaces ? 'w' : 'r';
  if (flags & kOpenBinary) *next++ = 'b';
  if (access == kOpenReadWrite) *next = '+';
  return mode;
}

int refuse(int error, const char* name) {
  RAVIX_LOG(ZAL_LOG_ERROR, "Error %x: FS sys open failed for %s\n", error, name);
  return fail_with(error);
}

// The application's handles lie above the standard streams and lack the local files' flag. One
// that names a descriptor of the PD's own would send later reads, writes and closes there.
bool is_application_handle(int32_t handle) {
  return handle > kStandardError && (handle & FS_LOCAL_FD_FLAG) == 0;
}

// The application processor has no say in the OEM configuration. Nor does it in any file of the
// device's own load, whose threads its file service never answers: those are only the DSP's own.
int open_at(const Location& location, const char* path, int flags) {
  if (path != kOemConfiguration) {
    int32_t handle = 0;
    const int error = apps_std_fopen_with_env(location.variable, location.delimiter, location.name,
                                              mode_of(flags).data(), &handle);
    if (error == OMN_SUCCESS) {
      return is_application_handle(handle) ? handle : refuse(fail(OMN_ERR_BADFD), location.name);
    }
    if (fs::is_final(error)) return refuse(error, location.name);
  }
  if ((flags & ~kOpenBinary) == kOpenRead) return oxi_stub_sys_open(path, flags);

  RAVIX_LOG(ZAL_LOG_ERROR, "Error: permission denied, FS sys open failed for %s with mode %u\n",
            location.name, flags);
  return fail_with(OMN_ERR_ACCESS);
}

}  // namespace

int sys_open(const char* path, int flags) {
  if (!path) return refuse(fail(OMN_ERR_BADPATH), path);
  const std::string_view text = path;
  if (!text.starts_with(kScheme)) return open_at({path}, path, flags);

  const auto copy = malloc_make_array<char>(text.size() + 1);
  if (!copy) return refuse(fail(OMN_ERR_BADPATH), path);
  text.copy(copy.get(), text.size());

  const Location location = parse_location(&copy[kScheme.size()]);
  return location.name ? open_at(location, path, flags) : refuse(fail(OMN_ERR_BADPATH), path);
}

}  // namespace ravix
