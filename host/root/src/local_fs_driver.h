// The DSP's own file system: one directory of the host, read-only.
//
// Every path, absolute or not, starts at that directory. ".." and symbolic links are refused, so
// none leads out of it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "arguments.h"
#include "chip/unique_fd.h"
#include "journal_writer.h"
#include "wire/local_fs.h"

namespace ravix::root {

class LocalFsDriver : public kavo_host::Driver {
 public:
  LocalFsDriver(std::filesystem::path root, std::shared_ptr<JournalWriter> journal)
      : root_(std::move(root)), journal_(std::move(journal)) {}

  int invoke(uint32_t method, Words words) override;

 private:
  // These give a result, or a negated errno value.
  int serve(LocalFsMethod method, Words words);
  int open_file(Words words);
  int stat_path(Words words) const;
  int open_beneath_root(std::string_view path, chip::UniqueFd& file) const;

  const std::filesystem::path root_;
  const std::shared_ptr<JournalWriter> journal_;

  std::mutex mutex_;  // held for a whole call
  std::map<int, chip::UniqueFd> files_;
};

}  // namespace ravix::root
