// Where a failed internal check ends.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Describes the check to someone with a debugger or a dump; the service itself does not read it.
typedef struct err_record {
  uint16_t line;
  const char* message;
  const char* file;
} err_record;

// These hand the calling thread to the exception handler: a crash report, then the end of the PD.
// Of all that this header declares, a module can bind only the first.
__attribute__((noreturn)) void err_Fatal_internal0(const err_record* record);
__attribute__((noreturn)) void err_Fatal_internal1(const err_record* record, uint32_t first);
__attribute__((noreturn)) void err_Fatal_internal2(const err_record* record, uint32_t first,
                                                   uint32_t second);

// These do nothing, and return.
void err_Fatal_internal3(const err_record* record, uint32_t first, uint32_t second, uint32_t third);
void err_Fatal3(const err_record* record, uint32_t first, uint32_t second, uint32_t third);

ZAL_END_DECLS
