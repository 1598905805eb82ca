// Checks whose failure ends the PD with a crash report. They are never compiled out.
#pragma once

#include "ZAL/fatal.h"

#define RAVIX_ASSERT(condition)                                       \
  do {                                                                \
    if (!(condition)) RAVIX_FATAL("Assertion " #condition " failed"); \
  } while (false)

// The record is made in a lambda so that the enclosing function may be inline or constexpr.
#define RAVIX_FATAL(message)                                          \
  err_Fatal_internal0([] {                                            \
    static constexpr err_record kRecord{__LINE__, message, __FILE__}; \
    return &kRecord;                                                  \
  }())
