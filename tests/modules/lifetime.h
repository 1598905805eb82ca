// A static object whose constructor and destructor are events.
#pragma once

#include "test_modules/events.h"

namespace {

const struct Lifetime {
  Lifetime() { TEST_EVENT("init"); }
  ~Lifetime() { TEST_EVENT("fini"); }
} kLifetime;

}  // namespace
