#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "ZAL/std.h"
#include "base/debug_ring.h"
#include "platform_libs/libraries.h"

namespace ravix::test {
namespace {

// A thread of the shell may still be inside the sink when a capture ends, or the program does, so
// the lines are kept where they outlive both.
struct Store {
  std::mutex mutex;
  std::map<const void*, std::vector<LogCapture::Line>> lines;
};

Store& store() {
  static auto* const instance = new Store;
  return *instance;
}

int sink(void* capture, uint32_t level, const char* file, int line, const char* text,
         const char* format, va_list args, uint32_t, uint32_t) {
  char message[kLogLineSize];
  std_vsnprintf(message, sizeof message, format, args);
  const std::lock_guard lock(store().mutex);
  store().lines[capture].push_back({level, file ? file : "", line, text, message});
  return 0;
}

}  // namespace

LogCapture::LogCapture(zal_debug_hook_slot slot) : slot_(slot) {
  clear();
  EXPECT_EQ(pl_lib_init(_pl_ZAL_utils), OMN_SUCCESS);
  EXPECT_EQ(ZAL_debug_hook_add(sink, this, slot), OMN_SUCCESS);
  ZAL_setVRELRuntimeLoggingParams(UINT32_MAX, nullptr, 0);
}

LogCapture::~LogCapture() {
  ZAL_debug_hook_remove(sink, this, slot_);
  pl_lib_deinit(_pl_ZAL_utils);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  const std::lock_guard lock(store().mutex);
  return store().lines[this];
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> messages;
  for (const Line& line : lines()) messages.push_back(line.message);
  return messages;
}

size_t LogCapture::count(std::string_view part) const {
  return std::ranges::count_if(
      messages(), [&](const std::string& message) { return message.find(part) != message.npos; });
}

void LogCapture::clear() {
  const std::lock_guard lock(store().mutex);
  store().lines.erase(this);
}

std::string debug_ring_text() {
  std::string text;
  for (char& byte : gdbgbuf) {
    if (const char ch = std::atomic_ref(byte).load(std::memory_order_relaxed)) text += ch;
  }
  return text;
}

}  // namespace ravix::test
