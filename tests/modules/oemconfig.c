// An OEM configuration with room for its text, which a test fills in before it packs the module.
//
// Built with LINGERING, it says when its text is asked for, and its probe stays until then or for
// half a second: an open that probes it keeps it loaded while a configuration's load may find it.
//
// Built with COUNTED, it uses its library from init to fini, and says when each runs.
//
// Built with GETTER=name, its getter has another name, so that it has no getstring; built with
// REFUSING, its getstring answers 1 for every section.
#include <string.h>

#ifdef SECTION_LIBRARY
int is_security_section(const char* section);
#else
static int is_security_section(const char* section) { return strcmp(section, "security") == 0; }
#endif

#ifdef COUNTED
#include "test_modules/events.h"

void count_user(int change);

__attribute__((constructor)) static void initialised(void) {
  count_user(1);
  TEST_EVENT("init");
}
__attribute__((destructor)) static void finalised(void) {
  count_user(-1);
  TEST_EVENT("fini");
}
#endif

#ifdef LINGERING
#include "ZAL/timer.h"
#include "test_modules/events.h"

static const uint64_t kLingerUs = 500000;
static const uint64_t kPauseUs = 1000;

static int asked;

static void note_read(void) {
  TEST_EVENT("read");
  __atomic_store_n(&asked, 1, __ATOMIC_RELEASE);
}

int probe(void) {
  const uint64_t start = ZAL_perf_get_time_us();
  while (!__atomic_load_n(&asked, __ATOMIC_ACQUIRE) && ZAL_perf_get_time_us() - start < kLingerUs)
    ZAL_timer_sleep(kPauseUs);
  return 0;
}
#else
static void note_read(void) {}
#endif

static const char kSecurity[2048] = "<the section's text>";

#ifndef GETTER
#define GETTER getstring
#endif

int GETTER(const char* section, const char** text) {
  note_read();
  *text = kSecurity;
#ifdef REFUSING
  return is_security_section(section) || 1;
#else
  return !is_security_section(section);
#endif
}
