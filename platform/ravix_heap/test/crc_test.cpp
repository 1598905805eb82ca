#include "ravix_heap/crc.h"

#include <gtest/gtest.h>

namespace ravix {
namespace {

constexpr char kCheck[] = "123456789\xa5";

TEST(Crc, GivesThePublishedCheckValuesWholeAndInSteps) {
  EXPECT_EQ(crc_16_calc(kCheck, 72), 0xd64e);
  EXPECT_EQ(crc_16_l_calc(kCheck, 72), 0x906e);
  EXPECT_EQ(crc_30_calc(kCheck, 72), 0x04c34abfu);
  EXPECT_EQ(crc_32_calc(kCheck, 72, 0xffffffff), 0x0376e6e7u);

  EXPECT_EQ(crc_16_step(crc_16_step(0, kCheck, 4), kCheck + 4, 5), 0xd64e);
  EXPECT_EQ(crc_16_l_step(crc_16_l_step(0, kCheck, 4), kCheck + 4, 5), 0x906e);
  EXPECT_EQ(crc_30_step(crc_30_step(0, kCheck, 32), kCheck + 4, 40), 0x04c34abfu);
  EXPECT_EQ(crc_32_calc(kCheck + 4, 40, crc_32_calc(kCheck, 32, 0xffffffff)), 0x0376e6e7u);
  EXPECT_EQ(crc_30_step(0x3fffffff, kCheck, 72), 0x38888c32u);
}

TEST(Crc, TakesTrailingBitsInEachFormsOwnOrder) {
  // The last byte in two halves; the bits beyond the length do not count.
  EXPECT_EQ(crc_30_step(crc_30_calc(kCheck, 76), "\x5f", 4), crc_30_calc(kCheck, 80));
  // By long division, bit by bit.
  EXPECT_EQ(crc_16_calc(kCheck, 75), 0xf2f3);
  EXPECT_EQ(crc_16_l_calc(kCheck, 75), 0x7605);
}

TEST(CrcDeathTest, ANullBufferStopsThePd) {
  EXPECT_DEATH(static_cast<void>(crc_30_step(0, nullptr, 0)), "cause 0");
}

}  // namespace
}  // namespace ravix
