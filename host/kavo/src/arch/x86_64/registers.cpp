// x86-64 has no link register, so most of this is about finding the return address.
#include "registers.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>

#include "dsp_ptr.h"

namespace ravix::kavo_host {
namespace {

constexpr uintptr_t kWord = sizeof(uintptr_t);
constexpr uintptr_t kStackAlignment = 16;  // before a call
constexpr int kDwarfFramePointer = 6;

// Zeros where nothing can be read. The kernel makes the copy, so no sanitizer objects either.
template <typename T = uintptr_t>
T peek(uintptr_t address) {
  T value{};
  const iovec to{&value, sizeof(value)};
  const iovec from{reinterpret_cast<void*>(address), sizeof(value)};
  return syscall(SYS_process_vm_readv, getpid(), &to, 1, &from, 1, 0) == sizeof(value) ? value
                                                                                       : T{};
}

uint32_t narrow(uintptr_t address) {
  return dsp_address_or_zero(reinterpret_cast<const void*>(address));
}

bool follows_call(uintptr_t address) {
  constexpr uint8_t kDirectCall = 0xe8;
  constexpr size_t kDirectCallSize = 5;
  constexpr uint8_t kIndirect = 0xff;  // a call when the next byte's middle field is 2
  constexpr uint8_t kMiddleField = 070, kCallField = 020;
  constexpr std::array<size_t, 5> kIndirectCallSizes{2, 3, 4, 6, 7};

  using Code = std::array<uint8_t, kIndirectCallSizes.back()>;
  const Code code = peek<Code>(address - sizeof(Code));
  const auto is_indirect_call = [&](size_t size) {
    const size_t start = code.size() - size;
    return code[start] == kIndirect && (code[start + 1] & kMiddleField) == kCallField;
  };
  return code[code.size() - kDirectCallSize] == kDirectCall ||
         std::ranges::any_of(kIndirectCallSizes, is_indirect_call);
}

uintptr_t return_address_in_frame(uintptr_t fp) { return peek(fp + kWord); }

// A function has no frame of its own before its prologue, and a leaf may never make one. Its return
// address is then on top of the stack, or under the frame pointer that it has just pushed.
uintptr_t return_address(uintptr_t sp, uintptr_t fp) {
  const uintptr_t slot = peek(sp) == fp ? sp + kWord : sp;
  const bool frameless = (slot + kWord) % kStackAlignment == 0 && follows_call(peek(slot));
  return frameless ? peek(slot) : return_address_in_frame(fp);
}

// The host's libraries keep no frame pointers, but they have unwind tables. This follows them back
// to the call that left the PD's own code.
void find_call_into_host(uintptr_t fault, kavo_exception_info_t& info) {
  struct Search {
    uintptr_t fault;
    kavo_exception_info_t& info;
    bool past_handler = false;
  } search{fault, info};

  const auto visit = [](_Unwind_Context* frame, void* arg) {
    auto& state = *static_cast<Search*>(arg);
    const uintptr_t pc = _Unwind_GetIP(frame);
    state.past_handler |= pc == state.fault;
    if (!state.past_handler || narrow(pc) == 0) return _URC_NO_REASON;
    state.info.lr = narrow(pc);
    state.info.fp = narrow(_Unwind_GetGR(frame, kDwarfFramePointer));
    return _URC_END_OF_STACK;
  };
  _Unwind_Backtrace(visit, &search);
}

}  // namespace

const void* interrupted_instruction(const ucontext_t& context) {
  return reinterpret_cast<const void*>(context.uc_mcontext.gregs[REG_RIP]);
}

kavo_exception_info_t registers_at_fault(const ucontext_t& context, bool bad_fetch) {
  const greg_t* registers = context.uc_mcontext.gregs;
  const uintptr_t pc = registers[REG_RIP], sp = registers[REG_RSP], fp = registers[REG_RBP];
  kavo_exception_info_t info{.pc = narrow(pc),
                             .sp = narrow(sp),
                             .ssr = static_cast<uint32_t>(registers[REG_EFL]),
                             .fp = narrow(fp),
                             .lr = narrow(return_address(sp, fp))};
  if (info.pc == 0 && !bad_fetch) find_call_into_host(pc, info);
  return info;
}

kavo_exception_info_t registers_of_caller(const void* frame) {
  const auto record = reinterpret_cast<uintptr_t>(frame);
  const uintptr_t fp = peek(record);
  // A call that never returns may be its function's last instruction, so name a byte of the call.
  return {.pc = narrow(return_address_in_frame(record) - 1),
          .sp = narrow(record + 2 * kWord),
          .fp = narrow(fp),
          .lr = narrow(return_address_in_frame(fp))};
}

}  // namespace ravix::kavo_host
