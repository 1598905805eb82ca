// The test module "process_probe", which tells what the process runtime looks like from inside.
#pragma once

#include "idl/method.h"

namespace ravix::test::process_probe {

inline constexpr char kName[] = "process_probe";

struct Thread {
  char name[16];
  uint32_t kernel_id;
  uint32_t priority;
  uint32_t stack_size;
};

struct Priorities {
  uint32_t highest;  // the smallest number, 1 being the highest priority
  uint32_t threads;  // how many threads had one
};

struct Process {
  uint32_t application_pid;
  uint32_t type;
  uint32_t thread_stacks;
  uint32_t status_bit;
  char library_paths[128];  // each followed by ','
};

// (the serving thread)
inline constexpr idl::Method<Thread*> kThread{0};
// (callers, token, the token again, the serving thread). Returns once that many are inside it.
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t*, Thread*> kMeet{1};
// (priority of the serving thread)
inline constexpr idl::Method<uint32_t> kSetPriority{2};
// (kernel id, whether that thread has been joined)
inline constexpr idl::Method<uint32_t, uint32_t*> kIsGone{3};
inline constexpr idl::Method<Process*> kProcess{4};
// (stack size, priority)
inline constexpr idl::Method<uint32_t, uint32_t> kSetThreadParams{5};
// Logs "blocked", and returns kReleased only when the PD exits.
inline constexpr idl::Method<> kBlock{6};
// (level, text)
inline constexpr idl::Method<uint32_t, const char*> kLog{7};
// (code). Fails with it, through the panic hook.
inline constexpr idl::Method<int32_t> kFail{8};
// (bytes, their sum)
inline constexpr idl::Method<idl::Inputs<uint8_t>, uint32_t*> kSum{9};
// (microseconds) Logs "sleeping", and sleeps as a module does, through the root PD.
inline constexpr idl::Method<uint32_t> kSleep{10};
// (how many threads the PD has, as its kernel counts them)
inline constexpr idl::Method<uint32_t*> kThreadCount{11};
// (the highest priority among all the PD's threads)
inline constexpr idl::Method<Priorities*> kPriorities{12};
// (priority) Kavo's code for a thread of the module's at that priority, which it joins.
inline constexpr idl::Method<uint32_t> kCreateThread{13};
// (kernel id, priority) Kavo's code for setting another thread's priority.
inline constexpr idl::Method<uint32_t, uint32_t> kSetPriorityOf{14};
// (kernel id) Logs "joining 0x<kernel id>", and gives Kavo's code for joining that thread.
inline constexpr idl::Method<uint32_t> kJoin{15};

inline constexpr int kReleased = 77;

}  // namespace ravix::test::process_probe
