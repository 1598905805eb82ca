/*
 * Answers a PD's calls on files, directories, shared copies and environment variables. A request
 * enters through invoke, which takes the lock and has the dispatcher unpack the arguments for one
 * method. File names are resolved by environment_.locate, and handles are looked up in maps that
 * own the open objects. Sharing a file copies its content to shared memory and maps that in the
 * PD; unsharing unmaps it and may keep the memory as a spare for the next share of the same path
 * and size. Failures come back as codes or as a thrown Error.
 */
#include "file_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "apps/error.h"
#include "idl/skeleton.h"
#include "registration.h"
#include "wire/local_fs.h"
#include "wire/mapping.h"

namespace ravix::apps {
namespace {

using namespace apps_std;

// The PD keeps the numbers below for its standard streams, and one bit for its own files.
constexpr int32_t kFirstHandle = STDERR_FILENO + 1;

// Cuts the text short if it must. Gives the size that all of it needs.
int32_t copy_text(std::string_view text, std::span<char> buffer) {
  // copy gives the number of characters it wrote, so the terminator lands right behind them:
  // "library" in a buffer of 4 becomes "lib", and the result is still 8. An empty buffer must be
  // skipped, because size() - 1 would wrap around.
  if (!buffer.empty()) buffer[text.copy(buffer.data(), buffer.size() - 1)] = '\0';
  return static_cast<int32_t>(text.size() + 1);
}

int print(const char* text) { return outcome_of(puts(text)); }

// Spare copies are few, and small enough that keeping them costs little.
constexpr size_t kSpareCopies = 4;
// This is 16 MiB, so four spares hold at most 64 MiB of content, before rounding up to whole
// pages.
constexpr int64_t kLargestSpareCopy = 16 << 20;

// Brings the copy to the file's content, writing only the pieces that differ from it. The rest of
// its last page must read as zeros, as in fresh memory.
int copy_file(OpenFile& source, const chip::Ram& ram, const Allocation& copy, size_t size,
              bool fresh) {
  std::array<uint8_t, 64 << 10> buffer;
  const auto written = [&](size_t offset, std::span<const uint8_t> piece) {
    // ram.write runs only if this is false. A fresh copy has no earlier content worth comparing,
    // so it is written without a look.
    const bool same = !fresh && std::memcmp(copy.data + offset, piece.data(), piece.size()) == 0;
    return same || ram.write(copy.pages.address + offset, piece);
  };
  for (size_t copied = 0; copied < size; copied += buffer.size()) {
    // The last piece is cut to what is left: 100000 bytes go as 65536 and then 34464.
    const std::span piece = std::span(buffer).first(std::min(buffer.size(), size - copied));
    int32_t moved = 0;
    int32_t at_end = 0;
    if (const int error = source.read(piece, &moved, &at_end)) return error;
    // The file may have shrunk since its length was taken. Going on would leave bytes in the copy
    // that are not the file's.
    if (moved != std::ssize(piece)) return EIO;
    if (!written(copied, piece)) return OMN_ERR_NOMEMORY;
  }
  if (fresh) return OMN_SUCCESS;
  buffer.fill(0);
  // With pages of 4096 bytes, a content of 5000 leaves 8192 - 5000 = 3192 bytes to clear. The
  // padding must fit in the 64 KiB buffer, or first() would be out of range.
  const std::span tail = std::span(buffer).first(copy.pages.size - size);
  return written(size, tail) ? OMN_SUCCESS : OMN_ERR_NOMEMORY;
}

}  // namespace

int FileService::invoke(uint32_t sc, Arg* args) {
  const auto own = [this](auto method, auto function) { return idl::on(method, function, this); };
  // Takes the handle off the front of the arguments and passes the open file instead, so the
  // OpenFile methods know nothing of handles. An unknown handle makes file() throw before the
  // method runs, even for kFflush, which does nothing else.
  const auto of_file = [this](auto method, auto function) {
    return idl::on(method, [this, function](int32_t handle, auto... params) {
      return std::invoke(function, file(handle), params...);
    });
  };
  // clang-format off
  const std::scoped_lock lock(mutex_);
  return idl::dispatch(sc, args,
      of_file(kFread, &OpenFile::read),
      of_file(kFwrite, &OpenFile::write),
      of_file(kFgets, &OpenFile::read_line),
      of_file(kFseek, &OpenFile::seek),
      of_file(kRewind, &OpenFile::rewind),
      of_file(kFtell, &OpenFile::tell),
      of_file(kFgetpos, &OpenFile::get_position),
      of_file(kFsetpos, &OpenFile::set_position),
      of_file(kFlen, &OpenFile::length),
      of_file(kFtrunc, &OpenFile::truncate),
      of_file(kFflush, [](OpenFile&) { return OMN_SUCCESS; }),
      of_file(kFsync, &OpenFile::sync),
      of_file(kFeof, &OpenFile::at_end),
      of_file(kFerror, &OpenFile::failed),
      of_file(kClearerr, &OpenFile::clear),
      own(kFopen, &FileService::open),
      own(kFopenWithEnv, &FileService::open_along),
      own(kFreopen, &FileService::reopen),
      own(kFdopenDecrypt, &FileService::open_decrypted),
      own(kFclose, &FileService::close),
      own(kFopenFd, &FileService::share),
      own(kFopenWithEnvFd, &FileService::share_along),
      own(kFcloseFd, &FileService::unshare),
      own(kFileExists, &FileService::exists),
      own(kStat, &FileService::status),
      own(kFremove, &FileService::remove),
      own(kFrename, &FileService::rename),
      own(kMkdir, &FileService::make_directory),
      own(kRmdir, &FileService::remove_directory),
      own(kOpendir, &FileService::open_directory),
      own(kReaddir, &FileService::read_directory),
      own(kClosedir, &FileService::close_directory),
      own(kGetenv, &FileService::get_variable),
      own(kGetSearchPathsWithEnv, &FileService::get_search_path),
      idl::on(kSetenv, &Environment::set, &environment_),
      idl::on(kUnsetenv, &Environment::unset, &environment_),
      idl::on(kPrintString, print));
  // clang-format on
}

int FileService::open(Text name, Text mode, int32_t* handle) {
  return open_along(kLibraryPathVariable, kLibraryPathDelimiter, name, mode, handle);
}

// keep runs last, so if opening throws, no handle has been used up.
int FileService::open_along(Text variable, Text delimiter, Text name, Text mode, int32_t* handle) {
  *handle = keep(std::make_unique<OpenFile>(environment_.locate(name, variable, delimiter), mode));
  return OMN_SUCCESS;
}

// As with freopen, the old file is closed even if the new one cannot be opened.
int FileService::reopen(int32_t handle, Text name, Text mode, int32_t* same_handle) {
  // This also refuses a handle that is not open, so a PD cannot pick a number of its own for a new
  // file.
  if (const int error = close(handle)) return error;
  // close has just erased the entry, so the emplace always finds the number free.
  files_.emplace(handle, std::make_unique<OpenFile>(environment_.locate(name), mode));
  *same_handle = handle;
  return OMN_SUCCESS;
}

// This application keeps no file encrypted, so the content is the same.
int FileService::open_decrypted(int32_t handle, int32_t* new_handle) {
  *new_handle = keep(std::make_unique<OpenFile>(file(handle)));
  return OMN_SUCCESS;
}

// erase gives the number of entries removed, so 0 means that the handle was not open.
int FileService::close(int32_t handle) { return files_.erase(handle) ? OMN_SUCCESS : EBADF; }

int32_t FileService::keep(std::unique_ptr<OpenFile> file) {
  // The lowest free number is taken, so a closed handle is soon given out again: with 3 and 5 open
  // the next is 4, unless that carries the flag.
  int32_t handle = kFirstHandle;
  while ((handle & FS_LOCAL_FD_FLAG) || files_.contains(handle)) ++handle;
  files_.emplace(handle, std::move(file));
  return handle;
}

// The reference holds only until the handle is closed or reopened. The lock that invoke holds
// keeps other calls from doing so meanwhile.
OpenFile& FileService::file(int32_t handle) {
  const auto found = files_.find(handle);
  if (found == files_.end()) throw Error(EBADF, "file " + std::to_string(handle));
  return *found->second;
}

int FileService::share(Text name, Text mode, int32_t* fd, int32_t* length) {
  return share_along(kLibraryPathVariable, kLibraryPathDelimiter, name, mode, fd, length);
}

// The order is: get memory, fill it, map it in the PD, and only then record it in copies_. A
// failure on the way thus leaves no entry behind, though a spare that was taken for it is gone
// from spares_.
int FileService::share_along(Text variable, Text delimiter, Text name, Text mode, int32_t* fd,
                             int32_t* length) {
  // What the PD wrote to a copy would never reach the file.
  if (mode != std::string_view("r") && mode != std::string_view("rb")) return EINVAL;
  std::filesystem::path path = environment_.locate(name, variable, delimiter);
  OpenFile source(path, mode);
  int64_t size = 0;
  if (const int error = source.length(&size)) return error;
  // The length is answered as an int32_t, so 2147483647 bytes is the most that can be told.
  if (size > INT32_MAX) return OMN_ERR_FILETOOBIG;

  // Braced initialisers are evaluated from left to right, so take_spare reads the path before the
  // last one moves it away.
  SharedCopy copy{take_spare(path, size), 0, std::move(path)};
  // This must be settled before the allocation, after which a new copy looks just like a spare.
  const bool fresh = !copy.memory;
  // An empty file gets one byte, so that there is something to map. take_spare compares sizes by
  // the same rule.
  if (fresh) copy.memory = connection_->memory().allocate(std::max<int64_t>(size, 1));
  if (!copy.memory) return OMN_ERR_NOMEMORY;
  if (const int error = copy_file(source, connection_->memory().ram(), *copy.memory, size, fresh)) {
    return error;
  }
  *length = static_cast<int32_t>(size);

  // The PD only looks the descriptor up, so it must be mapped before the answer.
  if (const int error = register_memory(*connection_, *copy.memory, RAVIX_MAP_FD, copy.address))
    return error;
  *fd = copy.memory->fd;
  // From here the entry holds the memory, until unshare erases it.
  copies_.emplace(*fd, std::move(copy));
  return OMN_SUCCESS;
}

int FileService::unshare(int32_t fd) {
  const auto found = copies_.find(fd);
  if (found == copies_.end()) return EBADF;
  const SharedCopy& copy = found->second;
  const int error = unregister_memory(*connection_, *copy.memory, RAVIX_MAP_FD, copy.address);
  // If unmapping failed, the PD may still see the pages. The entry then stays, so the memory is
  // not reused and the PD can try again.
  if (error == OMN_SUCCESS) {
    // This empties the entry that copy refers to, so copy must not be read afterwards.
    keep_spare(std::move(found->second));
    copies_.erase(found);
  }
  return error;
}

// A copy of another size has the wrong number of pages, or a tail to clear.
std::shared_ptr<Allocation> FileService::take_spare(const std::filesystem::path& path,
                                                    int64_t size) {
  // The path compared is the located one, not the name that the PD gave. After a change of search
  // path, the same name does not bring up a spare of another file.
  const auto found = std::ranges::find_if(spares_, [&](const SpareCopy& spare) {
    return spare.path == path && std::cmp_equal(spare.memory->size, std::max<int64_t>(size, 1));
  });
  if (found == spares_.end()) return nullptr;
  // Once taken, the memory is no longer in spares_, so two shares cannot get the same spare.
  std::shared_ptr<Allocation> memory = std::move(found->memory);
  spares_.erase(found);
  return memory;
}

// The PD keeps no mapping of a spare, so that what is written to it later cannot reach the PD.
void FileService::keep_spare(SharedCopy copy) {
  // The copy came by value, so returning here drops its hold on the memory.
  if (std::cmp_greater(copy.memory->size, kLargestSpareCopy)) return;
  connection_->memory().withdraw(*copy.memory);
  // A path has at most one spare, the latest. Erasing it before the size check means that
  // replacing a spare does not push out another file's; otherwise a full queue loses its oldest,
  // at the front.
  std::erase_if(spares_, [&](const SpareCopy& spare) { return spare.path == copy.path; });
  if (spares_.size() == kSpareCopies) spares_.pop_front();
  spares_.push_back({std::move(copy.path), std::move(copy.memory)});
}

int FileService::exists(Text name, uint8_t* exists) {
  *exists = access(environment_.locate(name).c_str(), F_OK) == 0;
  return OMN_SUCCESS;
}

int FileService::status(Text name, apps_std_statbuf* status) {
  struct stat ours {};
  // stat follows symbolic links, so the answer describes the target.
  if (const int error = outcome_of(stat(environment_.locate(name).c_str(), &ours))) return error;
  *status = {.tsz = sizeof *status,
             .dev = static_cast<int64_t>(ours.st_dev),
             .ino = static_cast<int64_t>(ours.st_ino),
             .mode = static_cast<int32_t>(ours.st_mode),
             .nlink = static_cast<int32_t>(ours.st_nlink),
             .rdev = static_cast<int64_t>(ours.st_rdev),
             .size = ours.st_size,
             .atime = ours.st_atim.tv_sec,
             .atimensec = ours.st_atim.tv_nsec,
             .mtime = ours.st_mtim.tv_sec,
             .mtimensec = ours.st_mtim.tv_nsec,
             .ctime = ours.st_ctim.tv_sec,
             .ctimensec = ours.st_ctim.tv_nsec};
  return OMN_SUCCESS;
}

int FileService::remove(Text name) {
  return outcome_of(::remove(environment_.locate(name).c_str()));
}

int FileService::rename(Text from, Text to) {
  // The names are located separately. If the target does not exist yet, it goes to the first
  // directory that has its parent, which need not be the one that holds the source.
  return outcome_of(::rename(environment_.locate(from).c_str(), environment_.locate(to).c_str()));
}

int FileService::make_directory(Text name, int32_t mode) {
  return outcome_of(mkdir(environment_.locate(name).c_str(), mode));
}

int FileService::remove_directory(Text name) {
  return outcome_of(rmdir(environment_.locate(name).c_str()));
}

int FileService::open_directory(Text name, apps_std_dir* directory) {
  DIR* opened = opendir(environment_.locate(name).c_str());
  if (!opened) return errno;
  // These numbers start at 1 and only count up, unlike file handles, so a stale one gets EBADF
  // rather than another directory.
  directory->handle = ++last_directory_;
  directories_[directory->handle].reset(opened);
  return OMN_SUCCESS;
}

int FileService::read_directory(apps_std_dir directory, apps_std_dirent* entry, int32_t* at_end) {
  const auto found = directories_.find(directory.handle);
  if (found == directories_.end()) return EBADF;
  // readdir gives null both at the end and on failure, and leaves errno alone at the end. Cleared
  // first, it makes the end return 0; at_end is set in both cases, so the code tells them apart.
  errno = 0;
  const dirent* next = readdir(found->second.get());
  *at_end = next == nullptr;
  if (!next) return errno;
  entry->ino = static_cast<int32_t>(next->d_ino);
  copy_text(next->d_name, entry->name);
  return OMN_SUCCESS;
}

int FileService::close_directory(apps_std_dir directory) {
  return directories_.erase(directory.handle) ? OMN_SUCCESS : EBADF;
}

int FileService::get_variable(Text name, std::span<char> value, int32_t* needed) {
  const auto text = environment_.get(name);
  // An unset variable differs from an empty one, which succeeds and needs 1 byte.
  if (!text) return OMN_ERR_NOTFOUND;
  *needed = copy_text(*text, value);
  return OMN_SUCCESS;
}

int FileService::get_search_path(Text variable, Text delimiter, idl::Outputs<char> paths,
                                 int32_t* count, int16_t* longest) {
  const Directories directories = environment_.search_path(variable, delimiter);
  int32_t most = 0;
  for (size_t i = 0; i < directories.size(); ++i) {
    // Directories beyond the PD's buffers get an empty span: copy_text writes nothing but still
    // measures. A call without buffers thus learns the count and the length to provide.
    const auto buffer = i < paths.size() ? paths[i] : std::span<char>();
    most = std::max(most, copy_text(directories[i].native(), buffer));
  }
  *count = static_cast<int32_t>(directories.size());
  *longest = static_cast<int16_t>(most);
  // The longest size is answered as an int16_t, so one above 32767 has no valid answer.
  return most > INT16_MAX ? ENAMETOOLONG : OMN_SUCCESS;
}

}  // namespace ravix::apps
