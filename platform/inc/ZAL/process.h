// Facts about the PD, and the settings of the threads that serve its calls.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

#define ZAL_DEFAULT_STACK_SIZE 16384u
#define ZAL_DEFAULT_PRIORITY 192u

// Sets the stack size and priority of threads that are created for callers from now on. Passing a
// default above leaves that setting as it is. A priority above the PD's ceiling is capped.
int ZAL_set_thread_params(uint32_t stack_size, uint32_t priority);

// A user PD has no exclusive priorities: always OMN_ERR_UNSUPPORTED.
int ravix_get_exclusive_prio_range(uint32_t* highest, uint32_t* lowest);

#define ZAL_USERPD_APPLICATION_PID 1  // the process id of the application that opened the PD

typedef struct ZAL_userpd_params {
  uint8_t type;
  uint32_t result;
} ZAL_userpd_params;
ZAL_STATIC_ASSERT(sizeof(ZAL_userpd_params) == 8);

int ZAL_get_userpd_params(ZAL_userpd_params* request);

#define ZAL_PD_SIGNED 3
#define ZAL_PD_UNSIGNED 4
#define ZAL_PD_SYSTEM_UNSIGNED 7
#define ZAL_PD_UNKNOWN 10  // while the PD is starting

int ZAL_get_pd_type(uint8_t* type);

// Tells the caller that the PD thread `thread_id` serves that its call will end in about
// `early_wake_time` microseconds, so that it can wake ahead of the answer.
int ZAL_send_early_signal(uint32_t thread_id, uint32_t early_wake_time);
int ravix_send_early_signal(uint32_t thread_id, uint32_t early_wake_time);

// Keep a static mapping of kind `flags` alive beyond the call that brought it, and let it go again.
int zint_addref_mmap(uint32_t address, uint32_t length, uint32_t flags);
int zint_release_mmap(uint32_t address, uint32_t length);

ZAL_END_DECLS
