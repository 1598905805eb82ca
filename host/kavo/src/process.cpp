// The process, its settings and its console.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "exception_state.h"
#include "immortal.h"
#include "kavo/system.h"
#include "kavo/thread.h"
#include "kavo_host/boot.h"
#include "thread_record.h"

namespace ravix::kavo_host {
namespace {

constexpr size_t kConsoleLineSize = 1024;
// How often the debugger wait looks for a tracer. A person attaches gdb far more slowly.
constexpr std::chrono::microseconds kTracerLookPeriod{50'000};

struct Hooks {
  std::function<void(std::string_view)> console;
  std::mutex mutex;  // guards `exit_actions`; the exiting thread keeps it
  std::list<std::function<void(int)>> exit_actions;  // newest first
};

// Rewrites a format so that the host's printf takes 32 bits for `l`, `z` and `p`.
std::string to_host_format(std::string_view format) {
  std::string result;
  for (size_t percent; (percent = format.find('%')) != format.npos;) {
    const size_t modifier = format.find_first_not_of("+-# .0123456789*", percent + 1);
    if (modifier == format.npos) break;
    result += format.substr(0, modifier);
    format.remove_prefix(modifier);
    if (format.starts_with('z') || (format.starts_with('l') && !format.starts_with("ll"))) {
      format.remove_prefix(1);
    } else if (format.starts_with('p') || format.starts_with('%')) {
      result += format.front() == 'p' ? 'X' : '%';
      format.remove_prefix(1);
    }
  }
  return result += format;
}

void print(std::string_view text) {
  if (const auto& console = immortal<Hooks>().console) return console(text);
  std::fprintf(stderr, "%.*s%s", static_cast<int>(text.size()), text.data(),
               text.ends_with('\n') ? "" : "\n");
}

// Whether a debugger traces the process, from its status; nothing when that cannot be read.
std::optional<bool> is_traced() {
  constexpr std::string_view kField = "\nTracerPid:";
  std::array<char, 512> status;  // the field is among the first lines
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t size = ::read(fd, status.data(), status.size());
  ::close(fd);
  const std::string_view text(status.data(), size > 0 ? size : 0);
  const size_t field = text.find(kField);
  if (field == text.npos) return {};
  const size_t value = text.find_first_not_of(" \t", field + kField.size());
  if (value == text.npos) return {};
  return text[value] != '0';
}

// Stands for the debug monitor's attach, which returns once a debugger has connected.
int wait_for_debugger() {
  for (;;) {
    const std::optional<bool> traced = is_traced();
    if (!traced) return -1;
    if (*traced) return 0;
    if (!sleep_unless_exiting(kTracerLookPeriod.count())) return -1;
  }
}

}  // namespace

Settings& settings() {
  static constinit Settings instance;
  return instance;
}

void set_console(std::function<void(std::string_view)> console) {
  immortal<Hooks>().console = std::move(console);
}

void at_process_exit(std::function<void(int)> action) {
  auto& hooks = immortal<Hooks>();
  const std::lock_guard lock(hooks.mutex);
  hooks.exit_actions.push_front(std::move(action));
}

void end_process(int status) {
  abandon_threads();
  _exit(status);
}

}  // namespace ravix::kavo_host

using namespace ravix::kavo_host;

int kavo_process_get_id() { return settings().process_id; }

// Other threads are still running, so the host's exit handlers and destructors must not.
void kavo_process_exit(int status) {
  // An orderly exit must not cut a crash report short, or pass the crash off as a success.
  if (handler_is_busy()) kavo_thread_stop();
  auto& hooks = immortal<Hooks>();
  hooks.mutex.lock();
  for (const auto& action : hooks.exit_actions) action(status);
  end_process(status);
}

int kavo_printf(const char* format, ...) {
  std::array<char, kConsoleLineSize> line{};
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line.data(), line.size(), to_host_format(format).c_str(), args);
  va_end(args);
  print(line.data());
  return length;
}

int32_t sys_write_angel(int /*fd*/, const void* buffer, int32_t length) {
  print({static_cast<const char*>(buffer), static_cast<size_t>(length)});
  return 0;
}

int sys_statvfs_angel(const char* /*path*/, void* /*status*/) {
  errno = ENOSYS;
  return -1;
}

int ravix::ptrace(int request, int /*pid*/, void* /*address*/, void* /*data*/) {
  if (request == KAVO_PTRACE_ATTACH) return wait_for_debugger();
  return request == KAVO_PTRACE_CHECK_DEBUG && settings().debug_enabled ? 0 : -1;
}
