// What the root PD knows of the chip and of the processes on it.
//
// The calls that return a value give OMN_ERR_NODRIVER as that value when the root PD is out of
// reach.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

int ZAL_get_chip_family_id(void);
int ZAL_get_dsp_domain(void);
// The highest priority (the lowest number) that a thread of this PD may take, or -1.
int ZAL_get_thread_priority_ceiling(void);

#define WOB_RESULT_SIZE 16
#define WOB_NOT_FOUND 1
#define WOB_UNREACHABLE 0xff

// Asks about a named resource of the root PD. `result` has WOB_RESULT_SIZE bytes. 0 is success.
uint8_t wob_query_by_name(const char* name, uint32_t query, void* result);

typedef struct ZAL_process_entry {
  char name[64];
  int32_t asid;      // the process's id on the DSP
  int32_t hlos_pid;  // the id of the application process that owns it
} ZAL_process_entry;
ZAL_STATIC_ASSERT(sizeof(ZAL_process_entry) == 72);

// Lists the processes on the DSP. `*list` is NULL or an earlier result, and is resized to fit.
// It is not of the module's own heap: give it back with ZAL_cx_free, not with free.
int ZAL_get_process_list(uint32_t* count, ZAL_process_entry** list);

// Names the PD in the operating system's records. The first 79 characters count.
int ZAL_set_process_name(const char* name);

// Waits until the application processor serves file requests.
int ZAL_rfs_wait(void);

// Not offered in a user PD: OMN_ERR_UNSUPPORTED.
int ZAL_clear_registers(void);

ZAL_END_DECLS
