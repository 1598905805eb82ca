// A report's file on the application processor: its name, and the text that precedes its records.
//
// All memory comes from the framework heap, so that a report leaves the heap it is about alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/heap.h"
#include "base/log.h"
#include "std/format.h"

// A line of level HIGH that the runtime mask must still let through.
#define REPORT_LOG(...)             \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), \
   ZAL_debug_runtime(ZAL_LOG_HIGH, __FILE__, __LINE__, __VA_ARGS__))

// The formatted text in a block of its own; empty when there is no room for it.
#define REPORT_TEXT(...) (RAVIX_CHECK_FORMAT(__VA_ARGS__), ::ravix::hprt::make_text(__VA_ARGS__))

namespace ravix::hprt {

struct mem_heap_type;

using Text = RpcPtr<char[]>;

template <typename... Args>
[[nodiscard]] Text make_text(const char* format, Args... args) {
  const int length = std_snprintf(nullptr, 0, format, args...);
  Text text = length > 0 ? rpc_make_array<char>(length + 1) : nullptr;
  if (text) std_snprintf(text.get(), length + 1, format, args...);
  return text;
}

// Open for appending, until its owner ends.
class ReportFile {
 public:
  ReportFile() = default;
  // `path` stays with the file, if that can be opened.
  explicit ReportFile(Text path);
  ReportFile(ReportFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, kClosed)) {}
  ~ReportFile();

  explicit operator bool() const { return fd_ != kClosed; }
  [[nodiscard]] const char* path() const { return path_.get(); }
  [[nodiscard]] int descriptor() const { return fd_; }

  // False unless all of it was written.
  bool append(const void* bytes, uint32_t size);
  void append(const Text& text);
  // Ends the text. Only block records may follow.
  void begin_records();

 private:
  static constexpr int kClosed = -1;

  Text path_;
  int fd_ = kClosed;
};

// The ending of the reports that are about a process as a whole.
inline constexpr char kProcessSuffix[] = "_app_end";

struct ReportName {
  const char* prefix;
  const char* suffix = nullptr;
  std::optional<uint32_t> number;
  const char* library = nullptr;  // counts only with a number, and without a suffix
};

// The file is closed when no directory would take it.
[[nodiscard]] ReportFile hprt_get_plk_outfile(const ReportName& name);

// 1 or 0; -1 when the file's size cannot be had.
[[nodiscard]] int hprt_is_file_empty(const char* path);

// A library's name as it stands in a URI, without the query.
[[nodiscard]] std::string_view without_query(std::string_view library);

// Both ends belong to it.
struct AddressRange {
  uint32_t start = 0;
  uint32_t end = UINT32_MAX;
};

// Lists the loaded modules, and gives the addresses of `library` if it is among them.
std::optional<AddressRange> hprt_log_plk_header(mem_heap_type& heap, ReportFile& file,
                                                const char* library = nullptr);

}  // namespace ravix::hprt
