#include "arguments.h"

#include <cstdarg>

namespace {

template <typename T, typename... Digits>
T number_from(T number, Digits... digits) {
  ((number = number * 10 + digits), ...);
  return number;
}

}  // namespace

long digits_of_integers(long a, long b, long c, long d, long e, long f, long on_stack) {
  return number_from(a, b, c, d, e, f, on_stack);
}

double digits_of_doubles(double a, double b, double c, double d, double e, double f, double g,
                         double h, double on_stack) {
  return number_from(a, b, c, d, e, f, g, h, on_stack);
}

double digits_of_variadic(int count, ...) {
  va_list digits;
  va_start(digits, count);
  double number = 0;
  while (count-- > 0) number = number_from(number, va_arg(digits, double));
  va_end(digits);
  return number;
}

__attribute__((target("avx"))) double digits_of_vector(__m256d lanes) {
  return number_from(lanes[0], lanes[1], lanes[2], lanes[3]);
}

int contested(int) { return 2; }
