#include "open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/error.h"

namespace ravix::apps {
namespace {

constexpr mode_t kNewFilePermissions = 0666;

static_assert(static_cast<int>(apps_std_whence::Set) == SEEK_SET &&
              static_cast<int>(apps_std_whence::Current) == SEEK_CUR &&
              static_cast<int>(apps_std_whence::End) == SEEK_END);

int flags_of(std::string_view mode) {
  const bool both_ways = mode.find('+') != mode.npos;
  const bool exclusive = mode.find('x') != mode.npos;
  const int writing = (both_ways ? O_RDWR : O_WRONLY) | O_CREAT;
  if (mode.starts_with('r')) return both_ways ? O_RDWR : O_RDONLY;
  if (mode.starts_with('w')) return writing | (exclusive ? O_EXCL : O_TRUNC);
  if (mode.starts_with('a')) return writing | O_APPEND;
  throw Error(EINVAL, "the mode " + std::string(mode));
}

int opened(int fd) {
  if (const int error = outcome_of(fd)) throw Error(error, "opening a file");
  return fd;
}

}  // namespace

int outcome_of(int64_t result) { return result == -1 ? errno : 0; }

OpenFile::OpenFile(const std::filesystem::path& path, std::string_view mode)
    : fd_(opened(open(path.c_str(), flags_of(mode) | O_CLOEXEC, kNewFilePermissions))) {
  if (flags_of(mode) == (O_WRONLY | O_CREAT | O_APPEND)) lseek(fd_, 0, SEEK_END);
}

OpenFile::OpenFile(const OpenFile& other) : fd_(opened(fcntl(other.fd_, F_DUPFD_CLOEXEC, 0))) {}

OpenFile::~OpenFile() { close(fd_); }

template <typename Byte, typename Call>
int OpenFile::transfer(Call call, std::span<Byte> bytes, int32_t* moved) {
  size_t done = 0;
  ssize_t count = 0;
  while (done < bytes.size() &&
         (count = TEMP_FAILURE_RETRY(call(fd_, &bytes[done], bytes.size() - done))) > 0) {
    done += count;
  }
  if (count < 0) failed_ = true;
  if (!bytes.empty()) at_end_ = count == 0;
  *moved = static_cast<int32_t>(done);
  return done == 0 ? outcome_of(count) : 0;
}

int OpenFile::read(std::span<uint8_t> bytes, int32_t* moved, int32_t* at_end) {
  const int error = transfer(::read, bytes, moved);
  *at_end = at_end_;
  return error;
}

int OpenFile::write(std::span<const uint8_t> bytes, int32_t* moved, int32_t* at_end) {
  *at_end = false;
  return transfer(::write, bytes, moved);
}

int OpenFile::read_line(std::span<uint8_t> line, int32_t* at_end) {
  if (line.empty()) return EINVAL;
  size_t length = 0;
  while (length + 1 < line.size()) {
    int32_t moved = 0;
    if (const int error = read(line.subspan(length, 1), &moved, at_end)) return error;
    if (moved == 0 || line[length++] == '\n') break;
  }
  line[length] = '\0';
  return 0;
}

int OpenFile::seek(int64_t offset, apps_std_whence whence) {
  if (whence < apps_std_whence::Set || whence > apps_std_whence::End) return EINVAL;
  at_end_ = false;
  return outcome_of(lseek(fd_, offset, static_cast<int>(whence)));
}

int OpenFile::rewind() {
  clear();
  return seek(0, apps_std_whence::Set);
}

int OpenFile::tell(int32_t* position) const {
  const off_t offset = lseek(fd_, 0, SEEK_CUR);
  *position = static_cast<int32_t>(offset);
  return offset > INT32_MAX ? EOVERFLOW : outcome_of(offset);
}

int OpenFile::get_position(std::span<uint8_t> position, int32_t* needed) const {
  const int64_t offset = lseek(fd_, 0, SEEK_CUR);
  *needed = sizeof offset;
  if (position.size() >= sizeof offset) memcpy(position.data(), &offset, sizeof offset);
  return outcome_of(offset);
}

int OpenFile::set_position(std::span<const uint8_t> position) {
  int64_t offset = 0;
  if (position.size() < sizeof offset) return EINVAL;
  memcpy(&offset, position.data(), sizeof offset);
  return seek(offset, apps_std_whence::Set);
}

int OpenFile::length(int64_t* length) const {
  struct stat status {};
  const int error = outcome_of(fstat(fd_, &status));
  *length = status.st_size;
  return error;
}

int OpenFile::truncate(int32_t length) const { return outcome_of(ftruncate(fd_, length)); }

int OpenFile::sync() const { return outcome_of(fsync(fd_)); }

int OpenFile::at_end(int32_t* indicator) const {
  *indicator = at_end_;
  return 0;
}

int OpenFile::failed(int32_t* indicator) const {
  *indicator = failed_;
  return 0;
}

int OpenFile::clear() {
  at_end_ = failed_ = false;
  return 0;
}

}  // namespace ravix::apps
