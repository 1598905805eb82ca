// A library of an OEM configuration's own, which says what section the configuration answers for.
//
// Built with HELD, it holds the answer back until its probe has run or the device has the file
// that the test puts there to end the hold. Whoever is handed it meanwhile can be told apart from
// the configuration by that probe, and each load of it is an event. The limit on the hold only
// keeps a test that never ends it from hanging: no test waits that long for anything.
//
// Built with COUNTED, each object of it counts the initialised objects that use it, and says at
// its fini whether one of them is still initialised. It is large, so that mapping it takes memory
// of its own.
#include <string.h>

#ifdef HELD
#include <errno.h>
#include <sys/stat.h>

#include "ZAL/timer.h"
#include "test_modules/events.h"
#include "test_modules/held.h"

static const uint64_t kLimitUs = 120000000;
static const uint64_t kPauseUs = 2000;

static int probed;

__attribute__((constructor)) static void loaded(void) { TEST_EVENT("init"); }

int probe(void) {
  TEST_EVENT("probe");
  __atomic_store_n(&probed, 1, __ATOMIC_RELEASE);
  return 0;
}

// Read from the configuration's own load, a name is looked up among the device's files alone. Any
// answer but "no such file" ends the hold too: the PD is exiting.
static int released(void) {
  struct stat status;
  errno = 0;
  return stat(HELD_RELEASE_FILE, &status) == 0 || errno != ENOENT;
}

static void hold(void) {
  TEST_EVENT("reading");
  const uint64_t start = ZAL_perf_get_time_us();
  while (!__atomic_load_n(&probed, __ATOMIC_ACQUIRE) && !released() &&
         ZAL_perf_get_time_us() - start < kLimitUs)
    ZAL_timer_sleep(kPauseUs);
}
#else
static void hold(void) {}
#endif

#ifdef COUNTED
#include "test_modules/events.h"

__attribute__((used)) static char room[1 << 20];
static int users;

void count_user(int change) { users += change; }

__attribute__((constructor)) static void initialised(void) { TEST_EVENT("init"); }
__attribute__((destructor)) static void finalised(void) {
  TEST_EVENT(users == 0 ? "fini" : "fini while in use");
}
#endif

int is_security_section(const char* section) {
  hold();
  return strcmp(section, "security") == 0;
}
