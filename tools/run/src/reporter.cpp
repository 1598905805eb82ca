#include "reporter.h"

#include <algorithm>
#include <string_view>

#include "ZAL/debug.h"

namespace ravix::run {
namespace {

constexpr char kExitingCode[] = "0x8000040d";  // OMN_ERR_EXITING
constexpr char kOemConfiguration[] = "oemconfig.so";

// The shell names its sources by their path in the project, or by a bare word.
bool is_from_shell(std::string_view file) {
  if (file == "stdout" || file == "stderr") return false;
  if (file.find('.') == file.npos) return true;
  file.remove_prefix(std::min(file.find_first_not_of("./"), file.size()));
  return file.starts_with("platform/") || file.starts_with("performance/") ||
         file.starts_with("host/");
}

bool is_error(uint32_t level_word) {
  const uint32_t level = level_word & ZAL_LOG_LEVEL_MASK;
  return level == ZAL_LOG_ERROR || level == ZAL_LOG_FATAL || level == ZAL_LOG_RUNTIME_ERROR;
}

// The prefix, with its ids and tags, ends at the first space after the subsystem's name.
std::string without_prefix(const std::string& text) {
  const size_t end = text.find(' ', text.find("ZINT:"));
  return end == text.npos ? text : text.substr(end + 1);
}

std::string with_line_breaks(std::string text) {
  std::ranges::replace(text, '*', '\n');
  return text;
}

}  // namespace

void print_line(std::ostream& out, std::string text) {
  text.erase(text.find_last_not_of('\n') + 1);
  out << text + '\n' << std::flush;
}

void Reporter::operator()(const root::Event& event) const {
  if (const auto* line = std::get_if<root::LogLine>(&event)) {
    if (verbose_) {
      print_line(out_, line->file + ":" + std::to_string(line->line) + ": " + line->text);
    } else if (!is_from_shell(line->file) || (is_error(line->level) && !is_routine(line->text))) {
      print_line(out_, without_prefix(line->text));
    }
  } else if (const auto* crash = std::get_if<root::CrashReport>(&event)) {
    print_line(out_, with_line_breaks(crash->text));
  } else if (const auto* console = std::get_if<root::ConsoleText>(&event); console && verbose_) {
    print_line(out_, "console: " + console->text);
  }
}

// A healthy PD logs errors too: for the calls that its exit refuses, and for the optional OEM
// configuration on a device that has no files.
bool Reporter::is_routine(const std::string& error) const {
  const auto mentions = [&](const char* word) { return error.find(word) != error.npos; };
  return mentions(kExitingCode) || (!has_local_files_ && mentions(kOemConfiguration));
}

}  // namespace ravix::run
