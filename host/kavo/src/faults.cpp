/*
 * Turns a fault in a thread that holds a FaultCatcher into an exception record for the PD's
 * handler. The signal actions are installed once for the process; the flag and the signal stack
 * are per thread. If hand_to_handler returns, the earlier action gets the signal.
 */
#include "faults.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dsp_ptr.h"
#include "exception_state.h"
#include "registers.h"
#include "thread_record.h"

namespace ravix::kavo_host {
namespace {

constexpr std::array kFaultSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr size_t kDescriptionSize = 100;

constinit std::array<struct sigaction, NSIG> previous_actions{};
constinit thread_local bool catching = false;

bool is_address_fault(int signal) { return signal == SIGSEGV || signal == SIGBUS; }

uint32_t cause_of(const siginfo_t& fault, const void* pc) {
  if (fault.si_signo == SIGFPE) return KAVO_CAUSE_ARITHMETIC;
  if (!is_address_fault(fault.si_signo)) return KAVO_CAUSE_PRECISE;
  // A jump to 0x10 faults with both address and pc at 0x10; a load from 0x10 has its pc elsewhere.
  return fault.si_addr == pc ? KAVO_CAUSE_FETCH_ADDRESS : KAVO_CAUSE_DATA_ADDRESS;
}

void raise_exception(const siginfo_t& fault, const ucontext_t& context) {
  const void* pc = interrupted_instruction(context);
  const uint32_t cause = cause_of(fault, pc);
  // The flag stops a search for a call into the host, as a failed fetch has no code at pc to
  // unwind from.
  kavo_exception_info_t info = registers_at_fault(context, cause == KAVO_CAUSE_FETCH_ADDRESS);
  info.thread = current_thread_id();
  info.cause = cause;
  info.bad_address = is_address_fault(fault.si_signo) ? dsp_address_or_zero(fault.si_addr) : 0;
  info.extra = static_cast<uint32_t>(fault.si_signo);

  char what[kDescriptionSize];
  std::snprintf(what, sizeof(what), "SIG%s at %p, address %p", sigabbrev_np(fault.si_signo), pc,
                fault.si_addr);
  hand_to_handler(info, what);
}

void on_signal(int signal, siginfo_t* fault, void* context) {
  const bool sent = fault->si_code <= 0;  // by kill() or the like: no fault at all
  if (catching && !sent) raise_exception(*fault, *static_cast<const ucontext_t*>(context));

  // Nobody took it. The instruction faults again, for a sanitizer's report or a core dump.
  sigaction(signal, &previous_actions[signal], nullptr);
  // A breakpoint leaves pc past its instruction, and a sent signal has none to repeat. The signal
  // is blocked here, so the raised one arrives on return.
  if (sent || signal == SIGTRAP) raise(signal);
}

void install_actions() {
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int signal : kFaultSignals) sigaction(signal, &action, &previous_actions[signal]);
}

}  // namespace

FaultCatcher::FaultCatcher(void* signal_stack) {
  static constinit std::once_flag installed;
  std::call_once(installed, install_actions);

  const stack_t stack{.ss_sp = signal_stack, .ss_size = kSignalStackSize};
  sigaltstack(&stack, &previous_stack_);
  catching = true;
}

// Must run on the thread that constructed it, before `signal_stack` is freed.
FaultCatcher::~FaultCatcher() {
  catching = false;
  sigaltstack(&previous_stack_, nullptr);
}

}  // namespace ravix::kavo_host
