#include <algorithm>

#include "ZAL/std.h"

namespace {

int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t smath_Add(int32_t a, int32_t b) { return saturate(int64_t{a} + b); }
int32_t smath_Sub(int32_t a, int32_t b) { return saturate(int64_t{a} - b); }
int32_t smath_Mul(int32_t a, int32_t b) { return saturate(int64_t{a} * b); }
