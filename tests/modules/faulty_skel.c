#undef NDEBUG

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZAL/debug.h"
#include "ZAL/module.h"
#include "kavo/exception.h"
#include "kavo/system.h"
#include "kavo/thread.h"
#include "test_modules/faulty.h"

// Reports name exported functions only. The volatile values keep the compiler from seeing a fault.
#define NAMED ZAL_EXPORT __attribute__((noinline))

static char* volatile nowhere = (char*)FAULTY_ADDRESS;
static volatile int zero = 0;
static volatile int fault_when_unloaded = 0;

NAMED void write_in_leaf(void) { *nowhere = 1; }

NAMED void write_in_frame(void) {
  kavo_thread_get_id();
  *nowhere = 1;
  kavo_thread_get_id();
}

NAMED void smash_frame_pointer(void) {
  __asm__ volatile("mov %0, %%rbp; movb $1, (%%rbp)" : : "r"(nowhere) : "memory");
}

NAMED void overflow_stack(void) {
  if (!zero) overflow_stack();
}

NAMED void bad_memset(void) { memset(nowhere, 0, 100 + zero); }

NAMED void bad_format_argument(void) {
  char text[100];
  snprintf(text, sizeof(text), "%d%s", zero, nowhere);
  *nowhere = text[0];
}

NAMED void call_nowhere(void) { ((void (*)(void))(uintptr_t)nowhere)(); }
NAMED void divide_by_zero(void) { zero = 100 / zero; }
NAMED void trap(void) { __builtin_trap(); }

NAMED void free_twice(void) {
  void* volatile block = malloc(100);
  void* volatile again = block;
  free(block);
  free(again);
}

NAMED void give_up(void) { abort(); }
NAMED void fail_assertion(void) { assert(zero == 1); }

NAMED __attribute__((stack_protect)) void overrun_local(void) {
  char local[8];
  volatile char* volatile past = local;
  past[sizeof(local)] = 1;
}

NAMED void fatal_exit(void) { kavo_fatal_exit(); }

NAMED void sleep_for_ever(void) {
  ZAL_debug_v2(ZAL_LOG_ERROR, __FILE__, __LINE__, "asleep");
  kavo_thread_stop();
}

NAMED void worker(void* unused) {
  (void)unused;
  while (!zero) kavo_timer_sleep(100);
  write_in_leaf();
}

NAMED void fault_on_many_threads(void) {
  kavo_thread_attr_t attr;
  kavo_thread_attr_init(&attr);
  kavo_thread_attr_set_name(&attr, "worker");
  kavo_thread_t thread;
  for (int i = 0; i < 4; ++i) kavo_thread_create(&thread, &attr, worker, NULL);
  zero = 1;
  kavo_thread_stop();
}

static volatile int all_set = 0;

NAMED void give_up_when_all_set(void* unused) {
  (void)unused;
  while (!all_set) {
  }
  give_up();
}

NAMED void abort_on_many_threads(void) {
  kavo_thread_attr_t attr;
  kavo_thread_attr_init(&attr);
  kavo_thread_attr_set_name(&attr, "quitter");
  kavo_thread_t thread;
  for (int i = 0; i < 8; ++i) kavo_thread_create(&thread, &attr, give_up_when_all_set, NULL);
  all_set = 1;
  kavo_thread_stop();
}

NAMED void arm_destructor(void) { fault_when_unloaded = 1; }

NAMED __attribute__((destructor)) void unload(void) {
  if (fault_when_unloaded) write_in_leaf();
}

static void (*const methods[])(void) = {
    [kWriteInLeaf] = write_in_leaf,
    [kWriteInFrame] = write_in_frame,
    [kSmashFramePointer] = smash_frame_pointer,
    [kOverflowStack] = overflow_stack,
    [kBadMemset] = bad_memset,
    [kBadFormatArgument] = bad_format_argument,
    [kCallNowhere] = call_nowhere,
    [kDivideByZero] = divide_by_zero,
    [kTrap] = trap,
    [kFreeTwice] = free_twice,
    [kAbort] = give_up,
    [kFailAssertion] = fail_assertion,
    [kOverrunLocal] = overrun_local,
    [kFatalExit] = fatal_exit,
    [kFaultOnManyThreads] = fault_on_many_threads,
    [kFaultWhenUnloaded] = arm_destructor,
    [kSleepForEver] = sleep_for_ever,
    [kAbortOnManyThreads] = abort_on_many_threads,
};

NAMED void middle(uint32_t method) { methods[method](); }
NAMED void outer(uint32_t method) { middle(method); }

ZAL_SKELETON(faulty) {
  if (REMOTE_SCALARS_METHOD(sc) >= sizeof(methods) / sizeof(*methods)) return OMN_ERR_UNSUPPORTED;
  outer(REMOTE_SCALARS_METHOD(sc));
  return OMN_SUCCESS;
}
