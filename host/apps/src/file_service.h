// The apps_std service: the application's files, directories and environment.
//
// What the host refuses is answered with its errno value. A PD may reach whatever the application
// may, and all that it leaves open is closed with the service.
#pragma once

#include <dirent.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "apps/service.h"
#include "connection.h"
#include "environment.h"
#include "open_file.h"

namespace ravix::apps {

class FileService : public Service {
 public:
  FileService(std::shared_ptr<Connection> connection, const Directories& library_path)
      : connection_(std::move(connection)), environment_(library_path) {}

  int invoke(uint32_t sc, Arg* args) override;

 private:
  using Text = const char*;

  struct CloseDirectory {
    void operator()(DIR* directory) const { closedir(directory); }
  };

  // A file's content in shared memory, which the PD has mapped.
  struct SharedCopy {
    std::shared_ptr<Allocation> memory;
    uint64_t address = 0;
    std::filesystem::path path;
  };
  // A copy that the PD has let go of, kept for the next share of the same file: fresh pages cost
  // far more than reading the file again. Whatever in it differs from the file is written anew.
  struct SpareCopy {
    std::filesystem::path path;
    std::shared_ptr<Allocation> memory;
  };

  int open(Text name, Text mode, int32_t* handle);
  int open_along(Text variable, Text delimiter, Text name, Text mode, int32_t* handle);
  int reopen(int32_t handle, Text name, Text mode, int32_t* same_handle);
  int open_decrypted(int32_t handle, int32_t* new_handle);
  int close(int32_t handle);
  int32_t keep(std::unique_ptr<OpenFile> file);
  // Throws Error.
  OpenFile& file(int32_t handle);

  int share(Text name, Text mode, int32_t* fd, int32_t* length);
  int share_along(Text variable, Text delimiter, Text name, Text mode, int32_t* fd,
                  int32_t* length);
  int unshare(int32_t fd);
  [[nodiscard]] std::shared_ptr<Allocation> take_spare(const std::filesystem::path& path,
                                                       int64_t size);
  void keep_spare(SharedCopy copy);

  int exists(Text name, uint8_t* exists);
  int status(Text name, apps_std_statbuf* status);
  int remove(Text name);
  int rename(Text from, Text to);
  int make_directory(Text name, int32_t mode);
  int remove_directory(Text name);
  int open_directory(Text name, apps_std_dir* directory);
  int read_directory(apps_std_dir directory, apps_std_dirent* entry, int32_t* at_end);
  int close_directory(apps_std_dir directory);

  int get_variable(Text name, std::span<char> value, int32_t* needed);
  int get_search_path(Text variable, Text delimiter, idl::Outputs<char> paths, int32_t* count,
                      int16_t* longest);

  const std::shared_ptr<Connection> connection_;

  std::mutex mutex_;  // guards what follows; held for the whole of a call
  Environment environment_;
  std::map<int32_t, std::unique_ptr<OpenFile>> files_;
  std::map<int32_t, SharedCopy> copies_;
  std::deque<SpareCopy> spares_;  // the most recently shared last
  std::map<uint64_t, std::unique_ptr<DIR, CloseDirectory>> directories_;
  uint64_t last_directory_ = 0;
};

}  // namespace ravix::apps
