/*
 * Decides whether a log line may pass, by its runtime level and by the source it comes from; the
 * two checks are independent of each other. The setter stores the mask, then packs the caller's
 * filters into one heap block and swaps it in under the mutex. The source check walks that block
 * under the same mutex, so it never sees a text that is being freed. The mask and the count are
 * atomic, which lets the level check, and the source check when there are no filters, run without
 * the lock.
 */
#include "log_filter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <string_view>
#include <utility>

#include "ZAL/std.h"
#include "ZAL_utils/logging.h"
#include "base/error.h"
#include "base/heap.h"
#include "base/lock.h"

namespace ravix::logging {
namespace {

constexpr uint32_t kMaskBits = 32;
constexpr size_t kMaxFilters = 100;
// Counts the NUL, so a longer filter is cut to its first 1023 characters.
constexpr int kMaxFilterSize = 1024;

// Compared as a prefix, so a name ending in .cpp passes too.
constexpr std::string_view kUnfilteredFile = "s2g_server.c";

constinit std::atomic<uint32_t> runtime_mask = 0;

// The heap and the panic hook log runtime lines, so neither may be called under this mutex.
constinit Mutex filter_mutex;
constinit char* filter_texts = nullptr;  // one after another, each with its NUL
constinit std::atomic<size_t> filter_count = 0;

// A dot decides what a filter is compared with: the file name if it has one, otherwise the module.
bool is_file_name(std::string_view filter) { return filter.find('.') != filter.npos; }

// Gives the directory after "/platform/": "x/platform/ZAL_utils/src/a.cpp" yields "ZAL_utils".
// Without that root it is the path's first component, or the whole path if it has no slash.
std::string_view module_of(std::string_view path) {
  constexpr std::string_view kRoot = "/platform/";
  if (const size_t root = path.find(kRoot); root != path.npos) {
    path.remove_prefix(root + kRoot.size());
  }
  return {path.data(), std::min(path.find('/'), path.size())};
}

bool any_filter_matches(std::string_view module, std::string_view file) {
  ScopedLock lock(filter_mutex);
  const char* next = filter_texts;
  for (size_t left = filter_count.load(std::memory_order_relaxed); left > 0; --left) {
    const std::string_view filter = next;
    // Filters are prefixes, so "ZAL" matches module "ZAL_utils", and an empty filter matches every
    // source.
    if ((is_file_name(filter) ? file : module).starts_with(filter)) return true;
    next += filter.size() + 1;
  }
  return false;
}

void install_filters(MallocPtr<char[]> texts, size_t count) {
  ScopedLock lock(filter_mutex);
  const MallocPtr<char[]> previous(std::exchange(filter_texts, texts.release()));
  filter_count.store(count, std::memory_order_relaxed);
  // Locals are destroyed in reverse order, so `previous` would be freed with the mutex still held
  // if it were not released here.
  lock.unlock();
}

// A failure leaves the old list in force.
int replace_filters(std::span<const char* const> filters) {
  // Room for kMaxFilters sizes only; the caller must cut its list to that.
  std::array<uint16_t, kMaxFilters> sizes;
  size_t total = 0;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!filters[i]) return fail(OMN_ERR_BADPARM);
    sizes[i] = static_cast<uint16_t>(std::min(std_strlen(filters[i]) + 1, kMaxFilterSize));
    total += sizes[i];
  }

  auto texts = malloc_make_array<char>(total);
  if (!texts) return fail(OMN_ERR_NOMEMORY);
  char* next = texts.get();
  for (size_t i = 0; i < filters.size(); next += sizes[i++])
    std_strlcpy(next, filters[i], sizes[i]);

  install_filters(std::move(texts), filters.size());
  return OMN_SUCCESS;
}

}  // namespace

bool is_level_enabled(uint32_t level) {
  const uint32_t number = level & ZAL_LOG_LEVEL_MASK;
  // Numbers from 32 up are refused first, since shifting by them is undefined. With a mask of 4,
  // only level 2 passes.
  return number < kMaskBits && (runtime_mask.load(std::memory_order_relaxed) >> number & 1) != 0;
}

bool is_source_enabled(const char* path) {
  if (filter_count.load(std::memory_order_relaxed) == 0) return true;
  const std::string_view file = get_filename_from_path(path);
  return file.starts_with(kUnfilteredFile) || any_filter_matches(module_of(path), file);
}

void reset_filter() {
  runtime_mask.store(0, std::memory_order_relaxed);
  install_filters(nullptr, 0);
}

extern "C" int ZAL_setVRELRuntimeLoggingParams(uint32_t mask, const char* const* filters,
                                               uint16_t count) {
  runtime_mask.store(mask, std::memory_order_relaxed);
  // The mask is already in force here, and stays so even if the list is then refused. No filters
  // means that the old list is kept; reset_filter is what clears it.
  if (!filters || count == 0) return OMN_SUCCESS;
  return replace_filters({filters, std::min<size_t>(count, kMaxFilters)});
}

}  // namespace ravix::logging
