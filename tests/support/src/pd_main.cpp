// The entry of test programs that call the shell's code directly.
#include <gtest/gtest.h>

#include "kavo_host/boot.h"

int main(int argc, char** argv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return ravix::kavo_host::run([] { return RUN_ALL_TESTS(); });
}
