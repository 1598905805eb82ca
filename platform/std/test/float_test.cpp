#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "formatted.h"
#include "std/dtoa.h"

namespace ravix::test {
namespace {

// Every range of exponents, ordinary magnitudes, and values at or next to a rounding boundary.
std::vector<double> sweep() {
  std::vector<double> values = {DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 999999999999999.0, 1e23};
  std::mt19937_64 random(1);
  for (int i = 0; i < 500; ++i) {
    values.push_back(std::bit_cast<double>(random() % std::bit_cast<uint64_t>(DBL_MAX) + 1));
    values.push_back((random() % 100'000'000 + 1) / std::pow(10, random() % 12));
    values.push_back(-std::ldexp(random() % 4096 + 1, -static_cast<int>(random() % 12)));
    values.push_back(std::nextafter(std::pow(10, i % 40 - 20), 0));
  }
  return values;
}

std::string host_printed(int rounding, const char* format, int places, double value) {
  char text[512];
  std::fesetround(rounding);
  snprintf(text, sizeof text, format, places, value);
  std::fesetround(FE_TONEAREST);
  return text;
}

// The host's library, steered to round halves away from zero.
std::string reference(const char* format, int places, double value) {
  const std::string longer = host_printed(FE_TOWARDZERO, format, places + 1, value);
  const char next_digit = longer[longer.find('.') + places + 1];
  const int away = value < 0 ? FE_DOWNWARD : FE_UPWARD;
  return host_printed(next_digit >= '5' ? away : FE_TOWARDZERO, format, places, value);
}

TEST(FloatFormatting, DigitsAgreeWithTheHostsLibrary) {
  for (const double value : sweep()) {
    for (const char* format : {"%.*f", "%.*e"}) {
      for (const int places : {0, 1, 2, 6, 17, 99}) {
        ASSERT_EQ(formatted(format, places, value), reference(format, places, value));
      }
    }
    ASSERT_EQ(strtod(formatted("%.17g", value).c_str(), nullptr), value);
    ASSERT_EQ(strtod(formatted("%a", value).c_str(), nullptr), value);
  }
}

TEST(FloatFormatting, ChoosesStyleSignAndPadding) {
  const Formatting cases[] = {
      {"3 -3 +0.3 10.0", "%.0f %.0f %+.1f %.1f", 2.5, -2.5, 0.25, 9.96},
      {"0.9 0.999999", "%.1f %f", 0.94999, 0.99999949999},
      {"580577937515836 999999999999999", "%.0f %.0f", 580577937515836.0, 999999999999999.0},
      {" 1.000000|-0001.50|1.5   |2.", "% f|%08.2f|%-6.1f|%#.0f", 1.0, -1.5, 1.5, 2.0},
      {"0.000000 -0.0", "%f %.1f", -0.0, -0.01},
      {"0.5" + std::string(98, '0'), "%.2147483647f", 0.5},
      {"0.000000e+00 1.234568E+04 1.0e+01", "%e %E %.1e", 0.0, 12345.678, 9.99},
      {"0.0001234 1e-05 1.50000 0", "%g %g %#g %g", 0.0001234, 1e-5, 1.5, 0.0},
      {"100000 1E+06 1000000 2e+01", "%g %G %g %.0g", 1e5, 1e6, 999999.5, 15.0},
      {"0x8p-3 -0x8p-3 0X8P-4", "%a %a %A", 1.0, -1.0, 0.5},
      {"0x0p+0 0x0.00p+0 0xf.fp+0 +0x008p+7", "%a %.2a %.1a %+09a", 0.0, 0.0, 15.999, 1024.0},
      {"0x8p-1026 0x1.8p-1073 0x1p-1074", "%a %a %a", DBL_MIN / 2, 3 * DBL_TRUE_MIN, DBL_TRUE_MIN},
      {"inf -INF INF inf   nan", "%f %F %A %+f %05f", HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL,
       -NAN},
      {"1 2.0 3", "%d %.1f %d", 1, 2.0, 3},
  };
  for (const Formatting& c : cases) EXPECT_EQ(c.actual, c.expected) << c.format;
}

TEST(FloatParsing, ReadsTheNumberAndStopsAfterIt) {
  const struct {
    std::string text;
    double value;
    const char* rest;
  } cases[] = {
      {" \t-12.5e1x", -125, "x"},
      {"\n1", 0, "\n1"},
      {"+x", 0, "x"},
      {"12e", 12, "e"},
      {"12e+", 12, "e+"},
      {"12a", 12, "a"},
      {".5.5", 0.5, ".5"},
      {"0x1.8p1", 3, ""},
      {"0x1.8p-1073", 3 * DBL_TRUE_MIN, ""},
      {"0xg", 0, "xg"},
      {"Infinity!", HUGE_VAL, "!"},
      {"-infinit", -HUGE_VAL, "init"},
      {"1e400", HUGE_VAL, ""},
      {"1e-400", 0, ""},
      {"0e400", 0, ""},
      {"1e" + std::string(30, '9'), HUGE_VAL, ""},
      {"1e-" + std::string(400, '9'), 0, ""},
      {"123456789012345679999", 12345678901234567.0 * 1e4, ""},
      {"0.000000000000000000000012", 12 / (1e8 * 1e16), ""},
      {"1e-310", 1e-310, ""},
  };
  for (const auto& c : cases) {
    const char* rest = nullptr;
    EXPECT_EQ(std_scand(c.text.c_str(), &rest), c.value) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
  }
  EXPECT_TRUE(std::isnan(std_scand("NaN", nullptr)));
}

TEST(FloatParsing, TheSmallestDoublesAreTheHostsNearest) {
  const std::string texts[] = {
      "5e-324", "-5e-324", "9e-324", "4.940656e-324", "1e-324", "2.47e-324", "2.48e-324",
      // on either side of the halfway points 2^-1075 and 3 * 2^-1075
      "2.4703282292062327e-324", "2.4703282292062328e-324", "7.4109846876186981e-324",
      "7.4109846876186982e-324", "24703282292062328e-340",
      "0." + std::string(323, '0') + "74109846876186981", "9.9999999999999999e-324", "9.99e-325",
      "1.5e-323", "2.5e-323"};
  for (const std::string& text : texts) {
    EXPECT_EQ(std::bit_cast<uint64_t>(std_scand(text.c_str(), nullptr)),
              std::bit_cast<uint64_t>(strtod(text.c_str(), nullptr)))
        << text;
  }
  EXPECT_EQ(std_scand(formatted("%e", DBL_TRUE_MIN).c_str(), nullptr), DBL_TRUE_MIN);
}

TEST(FloatParsing, ComesWithinRoundingErrorOverTheWholeRange) {
  for (const double value : sweep()) {
    const std::string hex = host_printed(FE_TONEAREST, "%.*a", -1, value);
    ASSERT_EQ(std_scand(hex.c_str(), nullptr), value) << hex;
    if (value == DBL_MAX) continue;  // where a rounding error may overflow
    const std::string text = host_printed(FE_TONEAREST, "%.*e", 16, value);
    ASSERT_NEAR(std_scand(text.c_str(), nullptr), value, std::fabs(value) * 1e-15 + DBL_TRUE_MIN);
  }
}

TEST(PowersOfTen, LeaveTheRangeAsInfinityOrZero) {
  EXPECT_EQ(fp_pow_10(22), 1e22);
  EXPECT_EQ(fp_pow_10(512), HUGE_VAL);
  EXPECT_EQ(fp_pow_10(INT32_MIN), 0);
  EXPECT_DOUBLE_EQ(fp_round(-1, 2), -1.005);
}

}  // namespace
}  // namespace ravix::test
