// Exceptions: a thread that faults, or raises one, stops for good and the PD's handler is told.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

// The low byte of an exception's cause word. The rest of the word is the raiser's own code.
#define KAVO_CAUSE_MASK 0xff
#define KAVO_CAUSE_PRECISE 1
#define KAVO_CAUSE_NMI 2
#define KAVO_CAUSE_DATA_ADDRESS 3
#define KAVO_CAUSE_RESERVED_VECTOR 4
#define KAVO_CAUSE_KERNEL_ASSERT 5
#define KAVO_CAUSE_BAD_TRAP0 6
#define KAVO_CAUSE_TRAP1 7
#define KAVO_CAUSE_EXIT 8
#define KAVO_CAUSE_FETCH_ADDRESS 10
#define KAVO_CAUSE_STOPPED 11
#define KAVO_CAUSE_FATAL_EXIT 12
#define KAVO_CAUSE_BAD_INTERRUPT 13
#define KAVO_CAUSE_ARITHMETIC 14

// The stopped thread's state. An address that the PD cannot name is 0.
typedef struct kavo_exception_info {
  kavo_thread_t thread;
  uint32_t pc;
  uint32_t sp;
  uint32_t bad_address;
  uint32_t cause;
  uint32_t ssr;  // the status register
  uint32_t fp;
  uint32_t lr;  // where the stopped function returns to; its frame record may say the same
  uint32_t extra;
  uint32_t frame_key;  // the return addresses in frame records are XORed with it
  uint32_t reserved[3];
} kavo_exception_info_t;

// Makes `thread` the handler until it ends. An exception that comes before it has reached its wait
// is kept for it. Without a handler, an exception ends the PD with one line on the console.
void kavo_exception_set_handler(kavo_thread_t thread);

// The handler's wait. Fills `size` bytes at most and gives KAVO_EFAULTED.
int kavo_exception_wait3(kavo_exception_info_t* info, uint32_t size);

// Each hands the calling thread to the handler, the first two with KAVO_CAUSE_EXIT.
KAVO_NORETURN void kavo_exception_raise_nonfatal(int cause);
KAVO_NORETURN void kavo_exit(int status);
KAVO_NORETURN void kavo_fatal_exit(void);

// Takes the whole DSP down, without asking the handler.
KAVO_NORETURN void kavo_exception_raise_fatal(void);

KAVO_END_DECLS
