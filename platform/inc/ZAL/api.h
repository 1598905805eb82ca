// What every header of the module API needs in order to compile as C and as C++.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "omn_errors.h"

#ifdef __cplusplus
#define ZAL_BEGIN_DECLS extern "C" {
#define ZAL_END_DECLS }
#define ZAL_STATIC_ASSERT(condition) static_assert(condition)
#else
#include <stdbool.h>
#define ZAL_BEGIN_DECLS
#define ZAL_END_DECLS
#define ZAL_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#endif
