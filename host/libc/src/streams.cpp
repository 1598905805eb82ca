// Making and ending streams.
#include "streams.h"

#include <fcntl.h>
#include <stdio_ext.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "files.h"
#include "platform_fs/backends.h"
#include "toolchain/libc.h"

namespace ravix::libc {
namespace {

// It lies on the host's heap, with the FILE that it belongs to.
// A module may hand a stream to another thread under the host's stdio locks, which the thread
// sanitizer cannot see; the release of `fd` and its acquire in every callback stand in for them.
struct Stream {
  std::atomic<int> fd;
  std::array<char, kBounceSize> buffer;
};

struct Registry {
  std::mutex mutex;  // guards `streams`; a leaf
  std::map<FILE*, std::unique_ptr<Stream>> streams;
};

// Never destroyed: the host's C library may use a stream until the very end.
Registry& registry() {
  static Registry& instance = *new Registry;
  return instance;
}

Stream* find(FILE* file) {
  const std::scoped_lock lock(registry().mutex);
  const auto found = registry().streams.find(file);
  return found == registry().streams.end() ? nullptr : found->second.get();
}

std::unique_ptr<Stream> forget(FILE* file) {
  const std::scoped_lock lock(registry().mutex);
  auto node = registry().streams.extract(file);
  return node ? std::move(node.mapped()) : nullptr;
}

int fd_of(void* cookie) { return static_cast<Stream*>(cookie)->fd.load(std::memory_order_acquire); }

constexpr cookie_io_functions_t kOperations = {
    .read = [](void* cookie, char* bytes,
               size_t count) { return module_read(fd_of(cookie), bytes, count); },
    .write =
        [](void* cookie, const char* bytes, size_t count) {
          return std::max<ssize_t>(module_write(fd_of(cookie), bytes, count), 0);
        },
    .seek =
        [](void* cookie, off64_t* offset, int whence) {
          *offset = module_lseek(fd_of(cookie), *offset, whence);
          return *offset < 0 ? -1 : 0;
        },
    .close = [](void* cookie) { return close(fd_of(cookie)); },
};

FILE* make_stream(int fd, const char* mode, int buffering) {
  auto stream = std::make_unique<Stream>();
  FILE* file = fopencookie(stream.get(), mode, kOperations);
  if (!file) return nullptr;
  setvbuf(file, stream->buffer.data(), buffering, stream->buffer.size());
  stream->fd.store(fd, std::memory_order_release);
  const std::scoped_lock lock(registry().mutex);
  registry().streams[file] = std::move(stream);
  return file;
}

int open_as(const char* path, std::string_view mode) {
  const bool both_ways = mode.find('+') != mode.npos;
  const int exclusive = mode.find('x') != mode.npos ? O_EXCL : 0;
  const int writing = (both_ways ? O_RDWR : O_WRONLY) | O_CREAT | exclusive;
  if (mode.starts_with('r')) return module_open(path, both_ways ? O_RDWR : O_RDONLY);
  if (mode.starts_with('w')) return module_open(path, writing | O_TRUNC);
  if (mode.starts_with('a')) return module_open(path, writing | O_APPEND);
  return refuse(EINVAL);
}

}  // namespace

FILE* module_stdin = make_stream(kStandardInput, "r", _IOFBF);
FILE* module_stdout = make_stream(kStandardOutput, "w", _IOLBF);
FILE* module_stderr = make_stream(kStandardError, "w", _IONBF);

FILE* module_fopen(const char* path, const char* mode) {
  const int fd = open_as(path, mode);
  if (fd < 0) return nullptr;
  FILE* file = module_fdopen(fd, mode);
  if (!file) close(fd);
  return file;
}

FILE* module_fdopen(int fd, const char* mode) {
  // fopencookie does not look for the '+' past other letters.
  const std::array<char, 3> plain{mode[0], strchr(mode, '+') ? '+' : '\0', '\0'};
  return make_stream(fd, plain.data(), _IOFBF);
}

FILE* module_freopen(const char* path, const char* mode, FILE* file) {
  Stream* stream = find(file);
  if (!stream) return nullptr;
  fflush(file);
  const int fd = open_as(path, mode);
  if (fd < 0) {
    // The caller takes a failed reopen to have closed the stream, and never closes it again.
    const int error = errno;
    module_fclose(file);
    errno = error;
    return nullptr;
  }
  __fpurge(file);
  clearerr(file);
  close(stream->fd.exchange(fd, std::memory_order_acq_rel));
  return file;
}

int module_fclose(FILE* file) {
  if (file == module_stdin || file == module_stdout || file == module_stderr) return fflush(file);
  const std::unique_ptr<Stream> stream = forget(file);
  return stream ? fclose(file) : refuse(EBADF);
}

int module_fileno(FILE* file) {
  const Stream* stream = find(file);
  return stream ? stream->fd.load(std::memory_order_acquire) : refuse(EBADF);
}

}  // namespace ravix::libc
