/*
 * Runs a program as a child process and lets other threads ask about it, kill it or wait for its
 * end. The constructor spawns the child and then starts a watcher thread, which sleeps until the
 * child ends and runs the callback. Only then does the watcher take the mutex, reap the child, set
 * `status_` and wake the waiters. Every reader and killer looks at `status_` under that same
 * mutex, so an empty one means that the pid still names this child.
 */
#include "shell_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "apps/error.h"
#include "transport/ordering.h"

namespace ravix::apps {
namespace {

// A child inherits its starter's signal mask, and a fault whose signal is blocked would kill the PD
// without a report.
class WithoutBlockedSignals {
 public:
  WithoutBlockedSignals() {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_init(&attributes_);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }
  ~WithoutBlockedSignals() { posix_spawnattr_destroy(&attributes_); }
  WithoutBlockedSignals(const WithoutBlockedSignals&) = delete;
  WithoutBlockedSignals& operator=(const WithoutBlockedSignals&) = delete;

  [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The child's argument list is the program's path and then the descriptor numbers in decimal:
// files 5 and 7 give `program 5 7`. The path is used as it stands, without a search of PATH.
pid_t spawn(const std::filesystem::path& program, std::span<const int> files, int output) {
  std::vector<std::string> words{program};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int file : files) {
    words.push_back(std::to_string(file));
    // Onto itself: that clears close-on-exec, and in the child alone.
    posix_spawn_file_actions_adddup2(&actions, file, file);
  }
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  }
  // These pointers lead into the strings of `words`, which must not grow or go away before the
  // spawn.
  std::vector<char*> arguments;
  arguments.reserve(words.size() + 1);
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);

  pid_t pid = 0;
  const WithoutBlockedSignals attributes;
  const int error =
      posix_spawn(&pid, program.c_str(), &actions, attributes.get(), arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw Error(OMN_ERR_NOTSTARTED, "cannot run " + program.string(),
                std::generic_category().message(error));
  }
  return pid;
}

// Leaves the process to be reaped.
ExitStatus wait_for_end(pid_t pid) {
  siginfo_t end{};
  if (TEMP_FAILURE_RETRY(waitid(P_PID, pid, &end, WEXITED | WNOWAIT)) != 0)
    return {.code = ExitStatus::kUnknown};
  // With WEXITED alone, an end other than CLD_EXITED is a death by signal, and then `si_status`
  // holds the signal's number.
  return end.si_code == CLD_EXITED ? ExitStatus{.code = end.si_status}
                                   : ExitStatus{.signal = end.si_status};
}

}  // namespace

ShellProcess::ShellProcess(const std::filesystem::path& program, std::span<const int> files,
                           bool capture_output, std::function<void()> on_exit) {
  if (capture_output) {
    output_ = chip::UniqueFd(memfd_create("ravix-output", MFD_CLOEXEC));
    fcntl(output_.get(), F_SETFL, O_APPEND);
  }
  // Without capture the descriptor is -1, and spawn() leaves the child's standard output and error
  // as inherited.
  pid_ = spawn(program, files, output_.get());
  // Comes last because watch() reads `pid_`. The thread is also the last member, so it is joined
  // before the mutex and the status that it uses are destroyed.
  watcher_ = std::jthread([this, on_exit = std::move(on_exit)] { watch(on_exit); });
}

bool ShellProcess::running() const {
  const std::scoped_lock lock(mutex_);
  return !status_;
}

std::string ShellProcess::output() const {
  std::string text;
  std::array<char, BUFSIZ> block;
  // Reading at an explicit offset leaves alone the file position that the child writes with, so
  // this may run while the child does.
  for (ssize_t size; (size = pread(output_.get(), block.data(), block.size(), text.size())) > 0;) {
    text.append(block.data(), size);
  }
  return text;
}

void ShellProcess::kill() { kill_unless_gone_in({}); }

void ShellProcess::kill_unless_gone_in(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  // With no patience the condition is still checked once, so a process already known to have ended
  // gets no signal.
  if (!ended_.wait_for(lock, patience, [&] { return status_.has_value(); })) ::kill(pid_, SIGKILL);
}

ExitStatus ShellProcess::wait() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return status_.has_value(); });
  return *status_;
}

void ShellProcess::watch(const std::function<void()>& on_exit) {
  // The process is reaped only under the lock, so that kill() cannot hit an heir to its pid.
  const ExitStatus status = wait_for_end(pid_);
  transport::after_receiving();
  // Runs without the lock and before `status_` is set: running() is still true here, and a
  // callback that called wait() would block for ever.
  on_exit();

  const std::scoped_lock lock(mutex_);
  if (status.code != ExitStatus::kUnknown) TEMP_FAILURE_RETRY(waitpid(pid_, nullptr, 0));
  status_ = status;
  ended_.notify_all();
}

}  // namespace ravix::apps
