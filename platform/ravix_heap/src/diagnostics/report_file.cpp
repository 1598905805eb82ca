/*
 * Names, opens and appends to a report's file. The name is built from a prefix, the process id and
 * optional parts, then tried in one directory after another until a file opens. Failure shows as a
 * closed ReportFile, which a caller has to test for before writing; an open one owns its
 * descriptor and closes it when destroyed.
 */
#include "diagnostics/report_file.h"

#include <algorithm>
#include <cstring>

#include "kavo/system.h"
#include "platform_fs/backends.h"
#include "toolchain/libc.h"

namespace ravix::hprt {
namespace {

constexpr const char* kDirectories[] = {"", "/data/vendor/hprt_debug/"};

// The name comes from the application's URI, and must not steer the report's path.
std::string_view library_part(std::string_view library) {
  std::string_view part = without_query(library);
  // Without a slash, rfind gives npos, and adding 1 wraps to 0, so nothing is removed.
  // "a/b.so?v=1" becomes "b.so", and a name ending in a slash becomes "unknown".
  part.remove_prefix(part.rfind('/') + 1);
  return part.empty() ? "unknown" : part;
}

Text file_name(const ReportName& name) {
  const int pid = kavo_process_get_id();
  // A suffix takes precedence over a library. A number with neither falls through to the last
  // form, which leaves it out.
  if (name.number && name.suffix) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "PLK: unload_inst_cnt : %d", *name.number);
    return REPORT_TEXT("%s%d%s_%lu.csv", name.prefix, pid, name.suffix, *name.number);
  }
  if (name.number && name.library) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "PLK: unload_inst_cnt : %d, libname : %s", *name.number,
              name.library);
    const std::string_view part = library_part(name.library);
    // The part is a view into a longer string with no terminator of its own, so its length is
    // passed along.
    return REPORT_TEXT("%s%d_%.*s_%lu.csv", name.prefix, pid, static_cast<int>(part.size()),
                       part.data(), *name.number);
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "PLK: file_suffix : %s", name.suffix);
  return REPORT_TEXT("%s%d%s.csv", name.prefix, pid, name.suffix ? name.suffix : "");
}

}  // namespace

ReportFile::ReportFile(Text path) : path_(std::move(path)) {
  if (path_) fd_ = libc::open(path_.get(), kOpenWrite | kOpenCreate | kOpenAppend);
}

ReportFile::~ReportFile() {
  // A moved-from file is marked closed, so each descriptor is closed once.
  if (*this) libc::close(fd_);
}

bool ReportFile::append(const void* bytes, uint32_t size) {
  // A short write counts as failure.
  return size == 0 || libc::write(fd_, bytes, size) == static_cast<int32_t>(size);
}

void ReportFile::append(const Text& text) {
  if (text) append(text.get(), strlen(text.get()));
}

void ReportFile::begin_records() {
  constexpr std::string_view kLine = "Blockinfo:\n";
  append(kLine.data(), kLine.size());
}

std::string_view without_query(std::string_view library) {
  // Skips leading question marks, so "?a.so?v=1" gives "a.so". A name of nothing else gives an
  // empty view, as npos is capped at the size.
  library.remove_prefix(std::min(library.find_first_not_of('?'), library.size()));
  return {library.data(), std::min(library.find('?'), library.size())};
}

ReportFile hprt_get_plk_outfile(const ReportName& name) {
  if (!name.prefix) return {};
  const Text text = file_name(name);
  if (!text) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "PLK: Failed to generate filename string");
    return {};
  }
  REPORT_LOG("PLK: filename :%s", text.get());
  for (const char* directory : kDirectories) {
    // A file that fails to open is dropped here, and the next directory is tried.
    ReportFile file(REPORT_TEXT("%s%s", directory, text.get()));
    if (!file) continue;
    REPORT_LOG("PLK: filename :%s", file.path());
    return file;
  }
  REPORT_LOG("PLK: Unable to open output file in configured paths");
  return {};
}

int hprt_is_file_empty(const char* path) {
  FileStatus status{};
  return libc::stat(path, &status) != 0 ? -1 : status.size == 0;
}

}  // namespace ravix::hprt
