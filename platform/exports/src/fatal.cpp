/*
 * Raises the same exception, with argument 0, from the first three entries and drops their record
 * and values; the last two simply return.
 */
#include "ZAL/fatal.h"

#include "kavo/exception.h"

void err_Fatal_internal0(const err_record*) { kavo_exception_raise_nonfatal(0); }
void err_Fatal_internal1(const err_record*, uint32_t) { kavo_exception_raise_nonfatal(0); }
void err_Fatal_internal2(const err_record*, uint32_t, uint32_t) {
  kavo_exception_raise_nonfatal(0);
}

void err_Fatal_internal3(const err_record*, uint32_t, uint32_t, uint32_t) {}
void err_Fatal3(const err_record*, uint32_t, uint32_t, uint32_t) {}
