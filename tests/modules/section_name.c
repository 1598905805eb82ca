// A library of an OEM configuration's own, which says what section the configuration answers for.
//
// Built with HELD, it takes its time over the answer: half a second, or until its probe has run.
// Whoever is handed it meanwhile can be told apart from the configuration by that probe, and each
// load of it is an event.
#include <string.h>

#ifdef HELD
#include "ZAL/timer.h"
#include "test_modules/events.h"

static const uint64_t kHoldUs = 500000;
static const uint64_t kPauseUs = 1000;

static int probed;

__attribute__((constructor)) static void loaded(void) { TEST_EVENT("init"); }

int probe(void) {
  TEST_EVENT("probe");
  __atomic_store_n(&probed, 1, __ATOMIC_RELEASE);
  return 0;
}

static void hold(void) {
  TEST_EVENT("reading");
  const uint64_t start = ZAL_perf_get_time_us();
  while (!__atomic_load_n(&probed, __ATOMIC_ACQUIRE) && ZAL_perf_get_time_us() - start < kHoldUs)
    ZAL_timer_sleep(kPauseUs);
}
#else
static void hold(void) {}
#endif

int is_security_section(const char* section) {
  hold();
  return strcmp(section, "security") == 0;
}
