// The PD's Linux process.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "apps/exit_status.h"
#include "chip/unique_fd.h"

namespace ravix::apps {

class ShellProcess {
 public:
  // The program inherits `files` and gets their numbers as its arguments. `on_exit` runs on a
  // thread of the ShellProcess's, before any waiter learns of the end. Throws Error.
  ShellProcess(const std::filesystem::path& program, std::span<const int> files,
               bool capture_output, std::function<void()> on_exit);
  ~ShellProcess() { kill(); }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool running() const;
  [[nodiscard]] std::string output() const;

  void kill();
  void kill_unless_gone_in(std::chrono::milliseconds patience);
  ExitStatus wait();

 private:
  void watch(const std::function<void()>& on_exit);

  chip::UniqueFd output_;
  pid_t pid_ = 0;

  // Guards `status_`. Until that is set, the pid is still this process's.
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<ExitStatus> status_;
  std::jthread watcher_;
};

}  // namespace ravix::apps
