/*
 * Turns a stopped thread's registers and saved frames into text. The fault's own address goes
 * first, then a walk up the frame chain adds the callers, and each address is resolved through the
 * runtime linker. A TraceText carries the running length between these steps. The walk ends when
 * the text is full, when neither the fault nor the first caller could be resolved, or when a link
 * makes no sense.
 */
#include "call_trace.h"

#include <cstring>

#include "base/arithmetic.h"
#include "base/frames.h"
#include "dsp_ptr.h"
#include "rtld/dl.h"
#include "std/format.h"

namespace ravix::crash {
namespace {

constexpr char kNoTrace[] = "                Unknown*";
constexpr uintptr_t kFrameAlignment = 8;
constexpr uintptr_t kLargestFrame = 0xfff8;

class TraceText {
 public:
  explicit TraceText(std::span<char> text) : text_(text) {
    // This stays only if no address resolves: the first line added is written over it from offset
    // 0.
    RAVIX_SNPRINTF(text.data(), text.size(), "%s", kNoTrace);
  }

  [[nodiscard]] bool empty() const { return length_ == 0; }
  [[nodiscard]] bool full() const { return length_ >= text_.size(); }

  void add_instruction(uint32_t address) { add(address, locate(address)); }
  // A call that never returns may end its function, so it is the call that is looked up.
  void add_caller(uint32_t address) {
    // Zero marks a caller that is already in the text. For 0x1002 the lookup uses 0x1001, but the
    // line still shows 0x1002.
    if (address != 0) add(address, locate(address - 1));
  }

 private:
  void add(uint32_t address, const std::optional<CodeLocation>& place) {
    if (!place || full()) return;
    // The full() test above keeps the size left from wrapping once length_ has passed the end.
    length_ += RAVIX_SNPRINTF(&text_[length_], text_.size() - length_, "[<%p>] %s+0x%X:     (%s) *",
                              dsp_pointer(address), place->symbol, address - place->symbol_address,
                              place->module);
  }

  std::span<char> text_;
  size_t length_ = 0;  // what the lines asked for, which may be more than they got
};

bool is_plausible_link(const void* frame, const void* caller) {
  // Unsigned, so a link to a lower address wraps to a huge distance and fails the limit as well.
  const auto distance = reinterpret_cast<uintptr_t>(caller) - reinterpret_cast<uintptr_t>(frame);
  return caller && distance <= kLargestFrame && is_aligned(distance, kFrameAlignment);
}

void add_callers(const kavo_exception_info_t& exception, TraceText& trace) {
  FrameWalker frames(dsp_pointer(exception.fp), exception.thread);
  uint32_t next = exception.lr;
  for (bool first = true; frames.valid(); first = false) {
    const void* frame = frames.frame();
    // The saved address is stored XORed with the key: 0x5a5a1003 with key 0x5a5a0000 gives 0x1003.
    // It must be read before next() moves on.
    const uint32_t saved = frames.return_address() ^ exception.frame_key;
    frames.next();
    if (!is_plausible_link(frame, frames.frame())) return;

    trace.add_caller(next);
    if (trace.empty() || trace.full()) return;
    // A function that has made its frame has saved there what the link register says.
    next = first && saved == exception.lr ? 0 : saved;
  }
}

}  // namespace

std::optional<CodeLocation> locate(uint32_t address) {
  Dl_info info{};
  if (address == 0 || ravix_dladdr(dsp_pointer(address), &info) == 0) return std::nullopt;
  const bool in_shell = strcmp(info.dli_fname, kShellObjectPath) == 0;
  return CodeLocation{
      .module = in_shell ? kShellName : info.dli_fname,
      .load_address = dsp_address(info.dli_fbase),
      .symbol = info.dli_sname ? info.dli_sname : "",
      .symbol_address = dsp_address(info.dli_sname ? info.dli_saddr : info.dli_fbase)};
}

void write_call_trace(const kavo_exception_info_t& exception, std::span<char> text) {
  TraceText trace(text);
  trace.add_instruction(exception.pc);
  add_callers(exception, trace);
}

}  // namespace ravix::crash
