// Functions of another module, with arguments in every register that can carry one.
#pragma once

#include <immintrin.h>

extern "C" {

// Each gives the number whose decimal digits are its arguments.
long digits_of_integers(long a, long b, long c, long d, long e, long f, long on_stack);
double digits_of_doubles(double a, double b, double c, double d, double e, double f, double g,
                         double h, double on_stack);
double digits_of_variadic(int count, ...);
__attribute__((target("avx"))) double digits_of_vector(__m256d lanes);

// Weak in the module that calls it, and strong here.
int contested(int);
}
